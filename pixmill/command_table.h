// The rows of the command language, one per keyword.
#pragma once

#include <span>

#include "interpreter.h"

extern const std::span<const CommandRow> command_table;
