// The command language: one command per line, a name, a separator (newline,
// space or tab), then the argument text. Lines are read into a program of
// steps, looked up in a table of commands that the caller passes; the
// interpreter itself knows no command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "command.h"
#include "program.h"

namespace pixmill {

// Reads one integer the way strtol(…, 0) does (white space, sign, 0x / 0 /
// decimal prefix) but saturating to the signed 32-bit range. Advances `text`
// past the digits; leaves it where it was when no digit could be read.
int32_t read_number(const char*& text);

// Reads one line (or piece of an over-long line) into `program`: a step for
// a name that `table` has, else a notice. Overwrites the separator.
void read_command_line(char* command, std::span<const Command> table, Program& program);

// Reads the named command file; an empty name gives an empty program.
// Throws Failure when the file cannot be opened.
Program read_program(const char* filename, std::span<const Command> table);

// Reads an open stream in pieces of at most 1023 bytes; `filename` names it
// in the report of a read error.
Program read_program(std::FILE* file, const char* filename, std::span<const Command> table);

}  // namespace pixmill
