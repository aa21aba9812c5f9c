// The one failure mechanism of the tools: a fatal condition is thrown as a
// Failure carrying its complete report line; main() prints it and exits 1.
// Never thrown from inside a libpng call.
#pragma once

#include <stdexcept>
#include <string>

class Failure : public std::runtime_error {
 public:
  // `line` is the whole report, newline included, exactly as it is printed.
  explicit Failure(const std::string& line) : std::runtime_error(line) {}
};

// printf-style construction of a report line.
[[gnu::format(printf, 1, 2)]] std::string format_line(const char* format, ...);
