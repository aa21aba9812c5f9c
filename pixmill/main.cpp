// pixmill [-f] input_filename command_filename output_filename
// pixmill [-f] --batch command_filename output_directory input_filename...
// pixmill --help | --version
//
// Reads a PNG into the working image, runs the command file over it and
// writes the result as an 8-bit greyscale PNG with gAMA 1.0.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "batch.h"
#include "command_table.h"
#include "failure.h"
#include "messages.h"
#include "run.h"
#include "signal_cleanup.h"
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
  RunSettings settings;
  settings.strict = strict_from_environment();
  WorkerPool pool(thread_count_from_environment());
  ReadOptions options;
  std::span<char*> args(argv + 1, static_cast<size_t>(argc - 1));
  if (!args.empty() && std::strcmp(args[0], "-f") == 0) {
    options.force_gamma_1 = true;
    args = args.subspan(1);
  }
  const bool batch = !args.empty() && std::strcmp(args[0], "--batch") == 0;
  if (args.size() < 3) {
    std::fputs(usage_text, stderr);
    return settings.strict ? 1 : 0;
  }
  if (batch) {
    return run_batch(args[1], args[2], args.subspan(3), options, settings, isatty(STDERR_FILENO) == 1, pool, stderr);
  }
  PngReader reader(args[0], options, pool);
  const LoadedProgram program = load_program(args[1]);
  return run_conversion(reader, program, args[2], settings, pool, stderr);
}

int main(int argc, char** argv) {
  int status = 0;
  const int failed = exit_status_of([&] { status = run(argc, argv); }, messages::out_of_memory);
  return failed ? failed : status;
}

}  // namespace
}  // namespace pixmill

int main(int argc, char** argv) {
  pixmill::install_signal_cleanup();
  return pixmill::main(argc, argv);
}
