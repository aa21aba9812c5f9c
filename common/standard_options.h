// The options that every tool answers alike, each only as the one argument
// after the program name; any other command line is the tool's own.
#pragma once

#include <string>
#include <string_view>

namespace pixmill {

// True when `option` is the only argument after the program name.
bool is_only_argument(int argc, char** argv, const char* option);

// "NAME VERSION\n", the answer to --version.
std::string version_line(const char* program);

// Writes `text` to standard output and flushes it. False, with errno set,
// when that fails (a closed or full output).
bool write_standard_output(std::string_view text);

}  // namespace pixmill
