// The commands of the command language, one per keyword: the one place where a
// command is added.
#pragma once

#include <span>

#include "command.h"

namespace pixmill {

extern const CommandTable command_table;

}  // namespace pixmill
