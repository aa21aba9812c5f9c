// pixmill [OPTION...] input_filename command_filename output_filename
// pixmill [OPTION...] --batch command_filename output_directory input_filename...
// pixmill [OPTION...] --check command_filename...
// pixmill --help | --version
//
// Reads a PNG into the working image, runs the command file over it and
// writes the result as an 8-bit greyscale PNG with gAMA 1.0.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "batch.h"
#include "check.h"
#include "command_line.h"
#include "command_table.h"
#include "failure.h"
#include "messages.h"
#include "process_start.h"
#include "run.h"
#include "standard_options.h"
#include "usage.h"
#include "worker_pool.h"

namespace pixmill {
namespace {

// PIXMILL_STRICT=1: what a plain run lets pass (lines that run nothing, a
// command line that is too short) fails instead.
bool strict_from_environment() {
  const char* text = std::getenv("PIXMILL_STRICT");
  if (!text || !*text || std::string_view(text) == "0") return false;
  if (std::string_view(text) == "1") return true;
  throw Failure(messages::invalid_strict(text));
}

// PIXMILL_BACKGROUND=LEVEL: as --background=LEVEL; empty or unset: none.
std::optional<uint8_t> background_from_environment() {
  const char* text = std::getenv("PIXMILL_BACKGROUND");
  if (!text || !*text) return std::nullopt;
  const std::optional<uint8_t> level = grey_level_of(text);
  if (!level) throw Failure(messages::invalid_background(text));
  return level;
}

int usage(const RunSettings& settings) {
  std::fputs(usage_text, stderr);
  return settings.strict ? 1 : 0;
}

void answer(const std::string& text) {
  if (!write_standard_output(text)) {
    throw Failure(messages::cannot_write_standard_output(std::strerror(errno)));
  }
}

int run(int argc, char** argv) {
  if (is_only_argument(argc, argv, "--version")) {
    answer(version_line("pixmill"));
    return 0;
  }
  if (is_only_argument(argc, argv, "--help")) {
    answer(help_text(command_table));
    return 0;
  }
  const CommandLine line = parse_command_line(argc, argv);
  RunSettings settings;
  settings.strict = line.strict || strict_from_environment();
  WorkerPool pool(line.threads ? *line.threads : thread_count_from_environment());
  ReadOptions options;
  options.force_gamma_1 = line.force_gamma_1;
  options.background = line.background ? line.background : background_from_environment();
  // Text from the command file that a report echoes reaches a terminal with
  // its control characters escaped; a file or a pipe gets the bytes.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  const ReadMode reading{settings.strict ? ReadMode::Checking::strict : ReadMode::Checking::plain,
                         terminal ? ReadMode::Controls::escaped : ReadMode::Controls::as_they_are};
  const std::span<char* const> files = line.files;
  switch (line.mode) {
    case CommandLine::Mode::check:
      return check_command_files(files, stderr);
    case CommandLine::Mode::batch:
      if (files.size() < 2) return usage(settings);
      return run_batch(files[0], files[1], files.subspan(2), options, settings, reading, terminal, pool, stderr);
    case CommandLine::Mode::convert:
      break;
  }
  if (files.size() < 3) return usage(settings);
  // "-" is standard input; "./-" names a file of that name.
  std::optional<PngReader> reader;
  if (std::strcmp(files[0], "-") == 0) {
    reader.emplace(stdin, "-", options, pool);
  } else {
    reader.emplace(files[0], options, pool);
  }
  const LoadedProgram program = load_program(files[1], reading);
  return run_conversion(*reader, program, files[2], settings, pool, stderr);
}

int main(int argc, char** argv) {
  int status = 0;
  const int failed = exit_status_of([&] { status = run(argc, argv); }, messages::out_of_memory);
  return failed ? failed : status;
}

}  // namespace
}  // namespace pixmill

int main(int argc, char** argv) {
  if (!pixmill::start_process(pixmill::messages::out_of_memory)) return 1;
  return pixmill::main(argc, argv);
}
