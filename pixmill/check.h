// pixmill --check COMMAND_FILE...: the strict checks of command files with
// no image, for a build to check its command files before it runs them.
#pragma once

#include <cstdio>
#include <span>

namespace pixmill {

// Reads each file under strict checking and writes one report per problem
// to `diagnostics`, file after file. Returns 0 when no file has a problem
// (and every file could be read), else 1.
int check_command_files(std::span<char* const> files, std::FILE* diagnostics);

}  // namespace pixmill
