#include "interpreter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

#include "failure.h"
#include "input_file.h"
#include "messages.h"

namespace pixmill {

namespace {

constexpr size_t piece_size = 1023;  // bytes of a line read at once, as fgets into 1024 bytes

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_token(char c) { return c == '\0' || c == '\n' || is_blank(c); }

const char* skip_blanks(const char* text) {
  while (is_blank(*text)) ++text;
  return text;
}

// Reads what fgets would read into `buffer`: up to a newline (kept), the
// end of the file or piece_size bytes, then a NUL. Returns the number of
// bytes read, NUL bytes of the file included; 0 at the end of the file or
// after a read error, which drops the bytes of the piece, as fgets does.
size_t read_piece(std::FILE* file, char (&buffer)[piece_size + 1]) {
  size_t length = 0;
  while (length < piece_size) {
    const int c = getc_unlocked(file);
    if (c == EOF) {
      if (std::ferror(file)) length = 0;
      break;
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  return length;
}

// Whether a byte follows in `file`, which is left as it was.
bool more_follows(std::FILE* file) {
  const int c = getc_unlocked(file);
  if (c == EOF) return false;
  ungetc(c, file);
  return true;
}

// The name of argument `index` of `command` as --help shows it.
std::string argument_name(const Command& command, int index) {
  std::string_view names = command.argument_names;
  for (int i = 0; i < index; ++i) names.remove_prefix(std::min(names.size(), names.find(' ') + 1));
  return std::string(names.substr(0, names.find(' ')));
}

// Turns lines into the program's steps and notices.
class Interpreter {
 public:
  Interpreter(Program& program, CommandTable table) : program_(program), table_(table) {}

  // One line, or one piece of an over-long one, numbered `line`.
  void interpret(char* command, size_t line) {
    line_ = line;
    char* separator = command;
    while (*separator != '\0' && *separator != '\n' && *separator != ' ' && *separator != '\t') ++separator;
    if (*separator == '\0') {  // no separator: the line is ignored, a problem only under strict checking
      if (strict()) note(Notice::no_separator, command);
      return;
    }
    const char separator_byte = *separator;
    *separator = '\0';
    const std::string_view name(command, static_cast<size_t>(separator - command));
    const char* arguments = separator + 1;
    for (const Command& row : table_) {
      if (row.keyword != name) continue;
      if (strict() && !arguments_are_sound(row, name, separator_byte, arguments)) return;
      CommandArguments values{0, 0};
      for (int i = 0; i < row.argument_count; ++i) values[static_cast<size_t>(i)] = read_number(arguments);
      program_.steps.push_back({&row, values, line});
      return;
    }
    note(Notice::invalid_command, name);
  }

  void note(Notice::Kind kind, std::string_view text) { note(kind, line_, text); }
  void note(Notice::Kind kind, size_t line, std::string_view text) {
    program_.notices.add(kind, program_.steps.size(), line, text);
  }

 private:
  bool strict() const { return program_.mode.checking == ReadMode::Checking::strict; }

  // Under strict checking: each argument present, an integer by the number
  // rule in the signed 32-bit range, written alone; blanks alone after the
  // last. Notes each problem.
  bool arguments_are_sound(const Command& row, std::string_view name, char separator, const char* arguments) {
    const std::string keyword(name);
    bool sound = true;
    const char* at = arguments;
    for (int i = 0; i < row.argument_count; ++i) {
      at = skip_blanks(at);
      const std::string argument = argument_name(row, i);
      if (*at == '\0' || *at == '\n') {
        note(Notice::problem, messages::missing_argument(keyword.c_str(), argument.c_str()));
        return false;
      }
      const char* end = at;
      while (!ends_token(*end)) ++end;
      const std::string text = messages::shown(std::string_view(at, static_cast<size_t>(end - at)));
      char* number_end = nullptr;
      errno = 0;
      const long value = std::isspace(static_cast<unsigned char>(*at)) ? 0 : std::strtol(at, &number_end, 0);
      if (number_end != end) {
        note(Notice::problem, messages::not_an_integer(keyword.c_str(), argument.c_str(), text.c_str()));
        sound = false;
      } else if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        note(Notice::problem, messages::out_of_range(keyword.c_str(), argument.c_str(), text.c_str()));
        sound = false;
      }
      at = end;
    }
    const char* rest = skip_blanks(at);
    if (*rest != '\0' && *rest != '\n') {
      std::string written = keyword;
      if (row.argument_count > 0) {
        written.push_back(separator);
        written.append(arguments, static_cast<size_t>(at - arguments));
      }
      std::string_view after(rest);
      while (after.back() == '\n' || is_blank(after.back())) after.remove_suffix(1);
      note(Notice::problem,
           messages::unexpected_text(messages::shown(written).c_str(), messages::shown(after).c_str()));
      sound = false;
    }
    return sound;
  }

  Program& program_;
  CommandTable table_;
  size_t line_ = 0;
};

bool is_comment(const char* piece) { return *skip_blanks(piece) == '#'; }

const char* reason_of(const std::system_error& error) { return std::strerror(error.code().value()); }

}  // namespace

int32_t read_number(const char*& text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 0);
  text = end;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

Program read_program(const char* filename, CommandTable table, const ReadMode& mode) {
  if (filename[0] == '\0') {
    Program program;
    program.mode = mode;
    return program;
  }
  const Stream file = open_for_reading(filename);
  if (!file && errno == ENOMEM) throw std::bad_alloc();
  if (!file) throw Failure(messages::cannot_open_command_file(filename));
  return read_program(file.get(), filename, table, mode);
}

Program read_program(std::FILE* file, const char* filename, CommandTable table, const ReadMode& mode) {
  Program program;
  program.filename = filename;
  program.mode = mode;
  const bool strict = mode.checking == ReadMode::Checking::strict;
  Interpreter interpreter(program, table);
  char string[piece_size + 1];
  size_t line = 1;
  bool line_starts = true;
  bool skip_line = false;  // the rest of a comment, or under strict checking of an over-long line
  try {
    for (size_t length; (length = read_piece(file, string)) > 0;) {
      if (strict && std::memchr(string, '\0', length)) {
        program.steps.clear();
        program.notices = NoticeLog();
        program.read_failure = messages::at_line(messages::shown(filename).c_str(), line, messages::not_text);
        return program;
      }
      const bool ends_line = string[length - 1] == '\n';
      if (line_starts) {
        skip_line = is_comment(string);
        if (!skip_line && strict && !ends_line && length == piece_size && more_follows(file)) {
          interpreter.note(Notice::problem, line, messages::line_too_long);
          skip_line = true;
        }
      }
      if (!skip_line) interpreter.interpret(string, line);
      line_starts = ends_line;
      if (ends_line) ++line;
    }
  } catch (const std::system_error& error) {  // the notices could not be kept
    program.steps.clear();
    program.notices = NoticeLog();
    program.read_failure = messages::cannot_read_command_file(filename, reason_of(error));
    return program;
  }
  // A read error is not the end of the file: the commands after it would be
  // lost, and the run would report success for part of its work.
  if (std::ferror(file)) {
    program.read_failure = messages::cannot_read_command_file(filename, std::strerror(errno ? errno : EIO));
  }
  return program;
}

namespace {

// `place`: the file's name as reports under strict checking show it.
std::string report_of(const Program& program, const std::string& place, const Notice& notice) {
  const bool strict = program.mode.checking == ReadMode::Checking::strict;
  const bool escaped = strict || program.mode.controls == ReadMode::Controls::escaped;
  std::string report;
  if (notice.kind == Notice::problem) {
    report = notice.text;
  } else {
    const std::string text = escaped ? messages::shown(notice.text) : std::string(notice.text);
    report = notice.kind == Notice::invalid_command ? messages::invalid_command(text.c_str())
                                                    : messages::no_separator(text.c_str());
  }
  return strict ? messages::at_line(place.c_str(), notice.line, report) : report;
}

}  // namespace

std::string notice_report(const Program& program, const Notice& notice) {
  return report_of(program, messages::shown(program.filename), notice);
}

void write_notices(const Program& program, size_t end_step, std::FILE* stream) {
  // Whole lines, many at a time: standard error has no buffer of its own,
  // and a file of millions of blank lines has as many reports.
  const std::string place = messages::shown(program.filename);
  std::string lines;
  const auto flush = [&] {
    std::fwrite(lines.data(), 1, lines.size(), stream);
    lines.clear();
  };
  try {
    program.notices.for_each([&](const Notice& notice) {
      if (notice.before > end_step) return false;
      lines += report_of(program, place, notice);
      if (lines.size() >= 65536) flush();
      return true;
    });
  } catch (const std::system_error& error) {
    flush();
    throw Failure(messages::cannot_read_command_file(program.filename.c_str(), reason_of(error)));
  }
  flush();
}

std::string step_report(const Program& program, size_t step, const std::string& line) {
  if (program.mode.checking != ReadMode::Checking::strict || step >= program.steps.size()) return line;
  return messages::at_line(messages::shown(program.filename).c_str(), program.steps[step].line, line);
}

}  // namespace pixmill
