// A command file read into a program before any pixel is touched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace pixmill {

// One line that names a command of the table, with its arguments read.
struct Step {
  const Command* command;
  CommandArguments arguments;
};

// A line that runs nothing but is worth a word: an unknown command name
// (always reported), or a command name without a separator (ignored; only
// strict runs report it).
struct Notice {
  enum Kind { invalid_command, no_separator };
  Kind kind;
  size_t before;     // the number of steps that precede the line
  std::string line;  // the report, newline included
};

struct Program {
  std::vector<Step> steps;
  std::vector<Notice> notices;  // in file order
  // A read error that ended the file early: reported, fatal, after the
  // steps read before it.
  std::optional<std::string> read_failure;
};

}  // namespace pixmill
