// pixmill [-f] input_filename command_filename output_filename
// pixmill --help | --version
//
// Reads a PNG into the working image, runs the command file over it and
// writes the result as an 8-bit greyscale PNG with gAMA 1.0.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_table.h"
#include "failure.h"
#include "interpreter.h"
#include "reader.h"
#include "standard_options.h"
#include "usage.h"
#include "writer.h"

namespace pixmill {
namespace {

void run(const char* input, const char* commands, const char* output, bool force_gamma_1) {
  ReadOptions options;
  options.force_gamma_1 = force_gamma_1;
  WorkingImage working = read_png(input, options);
  process_commands(working, commands, stderr, command_table);
  write_png(working, output);
}

void answer(const std::string& text) {
  if (!write_standard_output(text)) {
    throw Failure(format_line("Unable to write standard output: %s.\n", std::strerror(errno)));
  }
}

int run_command_line(int argc, char** argv) {
  if (is_only_argument(argc, argv, "--version")) {
    return exit_status_of([] { answer(version_line("pixmill")); }, "Out of memory.\n");
  }
  if (is_only_argument(argc, argv, "--help")) {
    return exit_status_of([] { answer(help_text(command_table)); }, "Out of memory.\n");
  }
  if (argc < 4) {
    std::fputs(usage_text, stderr);
    return 0;
  }
  const bool force_gamma_1 = std::strcmp(argv[1], "-f") == 0;
  if (force_gamma_1 && argc < 5) {
    std::fputs(usage_text, stderr);
    return 0;
  }
  char** files = argv + (force_gamma_1 ? 2 : 1);
  return exit_status_of([&] { run(files[0], files[1], files[2], force_gamma_1); }, "Out of memory.\n");
}

}  // namespace
}  // namespace pixmill

int main(int argc, char** argv) { return pixmill::run_command_line(argc, argv); }
