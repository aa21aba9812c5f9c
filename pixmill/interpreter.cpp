#include "interpreter.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "command_table.h"
#include "failure.h"

int32_t read_number(const char*& text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 0);
  text = end;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void perform_command_line(WorkingImage& working, char* command, std::FILE* diagnostics,
                          std::span<const CommandRow> table) {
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
    for (int i = 0; i < row.argument_count; ++i) values[static_cast<size_t>(i)] = read_number(arguments);
    row.action(working, values);
    return;
  }
  std::fprintf(diagnostics, "Invalid command %s encountered.\n", command);
}

void perform_command_line(WorkingImage& working, char* command, std::FILE* diagnostics) {
  perform_command_line(working, command, diagnostics, command_table);
}

void process_commands(WorkingImage& working, const char* filename, std::FILE* diagnostics) {
  if (filename[0] == '\0') return;
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> file(std::fopen(filename, "r"));
  struct stat info;
  // A directory opens for reading but holds no lines: refuse it like a
  // missing file rather than run no command and report success.
  if (!file || (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode))) {
    throw Failure(format_line("Can't open command file %s.\n", filename));
  }
  process_commands(working, file.get(), diagnostics, command_table);
}

void process_commands(WorkingImage& working, std::FILE* file, std::FILE* diagnostics,
                      std::span<const CommandRow> table) {
  char string[1024];
  while (std::fgets(string, sizeof string, file)) perform_command_line(working, string, diagnostics, table);
}
