#include "messages.h"

#include "failure.h"

namespace pixmill::messages {

std::string cannot_open_input(const char* name, const char* reason) {
  return format_line("Can't open input file %s: %s.\n", name, reason);
}

std::string cannot_read_input(const char* name, const char* reason) {
  return format_line("Can't read input file %s: %s.\n", name, reason);
}

std::string too_large_for_memory(size_t xs, size_t ys, uint64_t needed, uint64_t available) {
  return format_line("%zu x %zu pixels need %llu bytes of memory, more than the %llu available", xs, ys,
                     static_cast<unsigned long long>(needed), static_cast<unsigned long long>(available));
}

std::string cannot_open_command_file(const char* name) { return format_line("Can't open command file %s.\n", name); }

std::string cannot_read_command_file(const char* name, const char* reason) {
  return format_line("Can't read command file %s: %s.\n", name, reason);
}

// The reports of command lines come by the million from a file of blank
// lines: these are joined directly rather than formatted.
std::string invalid_command(const char* name) { return std::string("Invalid command ") + name + " encountered.\n"; }

std::string no_separator(const char* name) {
  return std::string("Command ") + name + " has no separator and was ignored.\n";
}

std::string at_line(const char* file, size_t line, const std::string& message) {
  return std::string(file) + ":" + std::to_string(line) + ": " + message;
}

std::string missing_argument(const char* command, const char* argument) {
  return format_line("Command %s is missing its argument %s.\n", command, argument);
}

std::string not_an_integer(const char* command, const char* argument, const char* text) {
  return format_line("Argument %s of %s is not an integer: %s.\n", argument, command, text);
}

std::string out_of_range(const char* command, const char* argument, const char* text) {
  return format_line("Argument %s of %s is out of range (-2147483648 to 2147483647): %s.\n", argument, command, text);
}

std::string unexpected_text(const char* command, const char* text) {
  return format_line("Unexpected text after %s: %s.\n", command, text);
}

namespace {

// The length of the UTF-8 sequence at the start of `text`, 0 when it is not
// one (a stray continuation byte, an overlong or cut sequence, a surrogate,
// beyond U+10FFFF).
size_t utf8_length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string shown(std::string_view text) {
  static const char names[] = "abtnvfr";  // \a (7) to \r (13)
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t length = c >= 0x80 ? utf8_length(text.substr(i)) : 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      if (c >= 7 && c <= 13) {
        out.append({'\\', names[c - 7]});
      } else {
        static const char hex[] = "0123456789abcdef";
        out.append({'\\', 'x', hex[c >> 4], hex[c & 15]});
      }
      ++i;
    }
  }
  return out;
}

std::string cannot_open_output(const char* name) { return format_line("Unable to open file %s.\n", name); }

std::string cannot_write_output(const char* name, const char* reason) {
  return format_line("Unable to write file %s: %s.\n", name, reason);
}

std::string cannot_write_standard_output(const char* reason) {
  return format_line("Unable to write standard output: %s.\n", reason);
}

std::string same_output(const char* first_input, const char* second_input, const char* output) {
  return format_line("Inputs %s and %s would both be written to %s.\n", first_input, second_input, output);
}

std::string cannot_use_output_directory(const char* name, const char* reason) {
  return format_line("Unable to write to directory %s: %s.\n", name, reason);
}

std::string invalid_threads(const char* value, unsigned max_threads) {
  return format_line("Invalid PIXMILL_THREADS value \"%s\": give a whole number from 1 to %u.\n", value, max_threads);
}

std::string invalid_strict(const char* value) {
  return format_line("Invalid PIXMILL_STRICT value \"%s\": give 0 or 1.\n", value);
}

std::string invalid_background(const char* value) {
  return format_line("Invalid PIXMILL_BACKGROUND value \"%s\": give a grey level from 0 to 255.\n", value);
}

std::string invalid_threads_option(const char* value, unsigned max_threads) {
  return format_line("Invalid --threads value \"%s\": give a whole number from 1 to %u.\n", value, max_threads);
}

std::string invalid_background_option(const char* value) {
  return format_line("Invalid --background value \"%s\": give a grey level from 0 to 255.\n", value);
}

std::string arrow_failure(const char* what, const char* reason) { return format_line("arrow: %s: %s\n", what, reason); }

std::string arrow_system_error(const char* reason) { return format_line("arrow: %s\n", reason); }

std::string arrow_picture_too_high(const char* name, int64_t rows) {
  return format_line("arrow: %s: picture too high (%lld rows; at most 46340)\n", name, static_cast<long long>(rows));
}

}  // namespace pixmill::messages
