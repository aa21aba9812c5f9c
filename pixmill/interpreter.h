// The command language: one command per line, a name, a separator (newline,
// space or tab), then the argument text. Names are looked up in a table of
// command rows that the caller passes; the interpreter itself knows no
// command.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "working_image.h"

namespace pixmill {

using CommandArguments = std::array<int32_t, 2>;

// What a row runs, and the number of integer arguments it takes.
struct CommandAction {
  int argument_count;  // 0, 1 or 2 numbers read by read_number
  void (*run)(WorkingImage&, const CommandArguments&);
};

struct CommandRow {
  std::string_view keyword;  // matched exactly, case-sensitively, whole
  CommandAction action;
  std::string_view summary;              // one line for the help text
  std::string_view argument_names = {};  // for the help text, e.g. "count r"
};

using CommandTable = std::span<const CommandRow>;

// Reads one integer the way strtol(…, 0) does (white space, sign, 0x / 0 /
// decimal prefix) but saturating to the signed 32-bit range. Advances `text`
// past the digits; leaves it where it was when no digit could be read.
int32_t read_number(const char*& text);

// Interprets one line (or piece of an over-long line). Writes "Invalid command
// %s encountered.\n" to `diagnostics` for a name no row has.
void perform_command_line(WorkingImage& working, char* command, std::FILE* diagnostics, CommandTable table);

// Runs every line of the named command file over the working image; an
// empty name runs nothing. Throws Failure when the file cannot be opened.
void process_commands(WorkingImage& working, const char* filename, std::FILE* diagnostics, CommandTable table);

// Runs every line of an open stream, read in pieces of at most 1023 bytes.
void process_commands(WorkingImage& working, std::FILE* file, std::FILE* diagnostics, CommandTable table);

}  // namespace pixmill
