// pixmill [-f] input_filename command_filename output_filename
//
// Reads a PNG into the working image, runs the command file over it and
// writes the result as an 8-bit greyscale PNG with gAMA 1.0.
#include <cstdio>
#include <cstring>
#include <new>

#include "failure.h"
#include "interpreter.h"
#include "reader.h"
#include "signal_cleanup.h"
#include "writer.h"

namespace {

const char usage[] =
    "Usage: pixmill [-f] input_filename command_filename output_filename\n"
    "If command_filenameis \"\", then no operations are performed.\n";

void run(const char* input, const char* commands, const char* output, bool force_gamma_1) {
  ReadOptions options;
  options.force_gamma_1 = force_gamma_1;
  WorkingImage working = read_png(input, options);
  process_commands(working, commands, stderr);
  write_png(working, output);
}

}  // namespace

int main(int argc, char** argv) {
  pixmill::install_signal_cleanup();
  if (argc < 4) {
    std::fputs(usage, stderr);
    return 0;
  }
  const bool force_gamma_1 = std::strcmp(argv[1], "-f") == 0;
  if (force_gamma_1 && argc < 5) {
    std::fputs(usage, stderr);
    return 0;
  }
  char** files = argv + (force_gamma_1 ? 2 : 1);
  try {
    run(files[0], files[1], files[2], force_gamma_1);
  } catch (const Failure& failure) {
    std::fputs(failure.what(), stderr);
    return 1;
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory.\n", stderr);
    return 1;
  }
  return 0;
}
