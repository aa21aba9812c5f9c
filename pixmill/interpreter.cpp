#include "interpreter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "failure.h"
#include "input_file.h"
#include "messages.h"

namespace pixmill {

int32_t read_number(const char*& text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 0);
  text = end;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void read_command_line(char* command, std::span<const Command> table, Program& program) {
  char* separator = command;
  while (*separator != '\0' && *separator != '\n' && *separator != ' ' && *separator != '\t') {
    ++separator;
  }
  if (*separator == '\0') {  // no separator: the line is ignored
    program.notices.push_back({Notice::no_separator, program.steps.size(), messages::no_separator(command)});
    return;
  }
  *separator = '\0';
  std::string_view name(command, static_cast<size_t>(separator - command));
  const char* arguments = separator + 1;

  for (const Command& command : table) {
    if (command.keyword != name) continue;
    CommandArguments values{0, 0};
    for (int i = 0; i < command.argument_count; ++i) values[static_cast<size_t>(i)] = read_number(arguments);
    program.steps.push_back({&command, values});
    return;
  }
  program.notices.push_back({Notice::invalid_command, program.steps.size(), messages::invalid_command(command)});
}

Program read_program(const char* filename, std::span<const Command> table) {
  if (filename[0] == '\0') return {};
  const Stream file = open_for_reading(filename);
  if (!file && errno == ENOMEM) throw std::bad_alloc();
  if (!file) throw Failure(messages::cannot_open_command_file(filename));
  return read_program(file.get(), filename, table);
}

Program read_program(std::FILE* file, const char* filename, std::span<const Command> table) {
  Program program;
  char string[1024];
  while (std::fgets(string, sizeof string, file)) read_command_line(string, table, program);
  // A read error is not the end of the file: the commands after it would be
  // lost, and the run would report success for part of its work.
  if (std::ferror(file)) {
    program.read_failure = messages::cannot_read_command_file(filename, std::strerror(errno ? errno : EIO));
  }
  return program;
}

}  // namespace pixmill
