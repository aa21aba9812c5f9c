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

std::string invalid_command(const char* name) { return format_line("Invalid command %s encountered.\n", name); }

std::string no_separator(const char* name) {
  return format_line("Command %s has no separator and was ignored.\n", name);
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

std::string invalid_threads(const char* value, unsigned max_threads) {
  return format_line("Invalid PIXMILL_THREADS value \"%s\": give a whole number from 1 to %u.\n", value, max_threads);
}

std::string invalid_strict(const char* value) {
  return format_line("Invalid PIXMILL_STRICT value \"%s\": give 0 or 1.\n", value);
}

std::string arrow_failure(const char* what, const char* reason) { return format_line("arrow: %s: %s\n", what, reason); }

std::string arrow_system_error(const char* reason) { return format_line("arrow: %s\n", reason); }

std::string arrow_picture_too_high(const char* name, int64_t rows) {
  return format_line("arrow: %s: picture too high (%lld rows; at most 46340)\n", name, static_cast<long long>(rows));
}

}  // namespace pixmill::messages
