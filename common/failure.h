// The one failure mechanism of the tools: a fatal condition is thrown as a
// Failure carrying its complete report line; main() prints it and exits 1.
// Never thrown from inside a libpng call.
#pragma once

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace pixmill {

class Failure : public std::runtime_error {
 public:
  // `line` is the whole report, newline included, exactly as it is printed.
  explicit Failure(const std::string& line) : std::runtime_error(line) {}
};

// printf-style construction of a report line.
[[gnu::format(printf, 1, 2)]] std::string format_line(const char* format, ...);

// Runs `body` and gives the exit status: 0, or 1 after a Failure (its line
// goes to standard error) or after memory ran out (`out_of_memory_line`).
template <typename Body>
int exit_status_of(Body&& body, const char* out_of_memory_line) {
  try {
    body();
  } catch (const Failure& failure) {
    std::fputs(failure.what(), stderr);
    return 1;
  } catch (const std::bad_alloc&) {
    std::fputs(out_of_memory_line, stderr);
    return 1;
  }
  return 0;
}

}  // namespace pixmill
