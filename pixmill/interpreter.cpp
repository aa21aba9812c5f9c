#include "interpreter.h"

#include <cstdlib>

#include "failure.h"
#include "input_file.h"

namespace pixmill {

int32_t read_number(const char*& text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 0);
  text = end;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void perform_command_line(WorkingImage& working, char* command, std::FILE* diagnostics, CommandTable table) {
  char* separator = command;
  while (*separator != '\0' && *separator != '\n' && *separator != ' ' && *separator != '\t') {
    ++separator;
  }
  if (*separator == '\0') return;  // no separator: the line is ignored
  *separator = '\0';
  std::string_view name(command, static_cast<size_t>(separator - command));
  const char* arguments = separator + 1;

  for (const CommandRow& row : table) {
    if (row.keyword != name) continue;
    CommandArguments values{0, 0};
    for (int i = 0; i < row.action.argument_count; ++i) values[static_cast<size_t>(i)] = read_number(arguments);
    row.action.run(working, values);
    return;
  }
  std::fprintf(diagnostics, "Invalid command %s encountered.\n", command);
}

void process_commands(WorkingImage& working, const char* filename, std::FILE* diagnostics, CommandTable table) {
  if (filename[0] == '\0') return;
  Stream file = open_for_reading(filename);
  if (!file) throw Failure(format_line("Can't open command file %s.\n", filename));
  process_commands(working, file.get(), diagnostics, table);
}

void process_commands(WorkingImage& working, std::FILE* file, std::FILE* diagnostics, CommandTable table) {
  char string[1024];
  while (std::fgets(string, sizeof string, file)) perform_command_line(working, string, diagnostics, table);
}

}  // namespace pixmill
