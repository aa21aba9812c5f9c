// pixmill's command line:
//
//   pixmill [OPTION...] [--] input_filename command_filename output_filename
//   pixmill [OPTION...] --batch command_filename output_directory input_filename...
//   pixmill [OPTION...] --check command_filename...
//   pixmill --help | --version
//
// The options come first, in any order: -f, --strict, --threads=N and
// --background=LEVEL; "--" ends them, and every argument after it is a file
// name. -f is an option once: a second -f is a file name, as is any other
// argument that is not an option, so a command line without the long
// options means what it always has.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pixmill {

struct CommandLine {
  enum class Mode { convert, batch, check } mode = Mode::convert;
  bool force_gamma_1 = false;         // -f
  bool strict = false;                // --strict
  std::optional<unsigned> threads;    // --threads=N
  std::optional<uint8_t> background;  // --background=LEVEL
  std::span<char* const> files;       // the arguments after the options and the mode
};

// Throws Failure for an option with a value out of its range.
CommandLine parse_command_line(int argc, char** argv);

// A grey level written as a whole number from 0 to 255, or nothing.
std::optional<uint8_t> grey_level_of(std::string_view text);

}  // namespace pixmill
