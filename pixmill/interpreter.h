// The command language: one command per line, a name, a separator (newline,
// space or tab), then the argument text; a line whose first character
// other than blanks is "#" is a comment. Lines are read into a program of
// steps, looked up in a table of commands that the caller passes; the
// interpreter itself knows no command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "command.h"
#include "program.h"

namespace pixmill {

// Reads one integer the way strtol(…, 0) does (white space, sign, 0x / 0 /
// decimal prefix) but saturating to the signed 32-bit range. Advances `text`
// past the digits; leaves it where it was when no digit could be read.
int32_t read_number(const char*& text);

// Reads the named command file; an empty name gives an empty program.
// Throws Failure when the file cannot be opened.
Program read_program(const char* filename, CommandTable table, const ReadMode& mode = {});

// Reads an open stream in pieces of at most 1023 bytes, each interpreted as
// a line of its own (under strict checking a longer line is a problem of
// its own); `filename` names the file in the reports.
Program read_program(std::FILE* file, const char* filename, CommandTable table, const ReadMode& mode = {});

// The report line of a notice, as the program's mode writes it.
std::string notice_report(const Program& program, const Notice& notice);

// Writes the reports of the lines that precede step `end_step` (of every
// line: every_line) to `stream`. Throws Failure when they cannot be read
// back.
constexpr size_t every_line = SIZE_MAX;
void write_notices(const Program& program, size_t end_step, std::FILE* stream);

// The report `line` of a failure of step `step`; under strict checking it
// names the step's line.
std::string step_report(const Program& program, size_t step, const std::string& line);

}  // namespace pixmill
