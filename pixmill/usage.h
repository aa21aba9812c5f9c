// What pixmill says about its own command line.
#pragma once

#include <string>

#include "interpreter.h"

namespace pixmill {

// Written to standard error for a command line with too few arguments.
extern const char usage_text[];

// The answer to --help: the usage line, then one line per command of
// `table` with its argument names and summary.
std::string help_text(CommandTable table);

}  // namespace pixmill
