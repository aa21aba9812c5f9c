#include "command_line.h"

#include <string>

#include "failure.h"
#include "messages.h"
#include "worker_pool.h"

namespace pixmill {

namespace {

// The value of `argument` when it is `option` ("--threads") followed by
// "=VALUE"; the empty value for the bare option, which then has none.
std::optional<std::string_view> value_of(std::string_view argument, std::string_view option) {
  if (argument.substr(0, option.size()) != option) return std::nullopt;
  const std::string_view rest = argument.substr(option.size());
  if (rest.empty()) return rest;
  if (rest[0] != '=') return std::nullopt;
  return rest.substr(1);
}

}  // namespace

std::optional<uint8_t> grey_level_of(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<uint8_t>(value);
}

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-f" && !line.force_gamma_1) {
      line.force_gamma_1 = true;
    } else if (argument == "--strict") {
      line.strict = true;
    } else if (const auto threads = value_of(argument, "--threads")) {
      line.threads = thread_count_of(*threads);
      if (!line.threads) throw Failure(messages::invalid_threads_option(std::string(*threads).c_str(), max_threads));
    } else if (const auto level = value_of(argument, "--background")) {
      line.background = grey_level_of(*level);
      if (!line.background) throw Failure(messages::invalid_background_option(std::string(*level).c_str()));
    } else if (argument == "--") {
      ++i;
      break;
    } else if (argument == "--batch" || argument == "--check") {
      line.mode = argument == "--batch" ? CommandLine::Mode::batch : CommandLine::Mode::check;
      ++i;
      break;
    } else {
      break;
    }
  }
  line.files = std::span<char* const>(argv + i, static_cast<size_t>(argc - i));
  return line;
}

}  // namespace pixmill
