// pixmill [-f] input_filename command_filename output_filename
//
// Reads a PNG into the working image, runs the command file over it and
// writes the result as an 8-bit greyscale PNG with gAMA 1.0.
#include <cstdio>
#include <cstring>
#include <new>

#include "failure.h"
#include "run.h"
#include "worker_pool.h"

namespace pixmill {
namespace {

const char usage[] =
    "Usage: pixmill [-f] input_filename command_filename output_filename\n"
    "If command_filenameis \"\", then no operations are performed.\n";

int run(const char* input, const char* commands, const char* output, bool force_gamma_1) {
  WorkerPool pool(thread_count_from_environment());
  ReadOptions options;
  options.force_gamma_1 = force_gamma_1;
  PngReader reader(input, options);
  const LoadedProgram program = load_program(commands);
  return run_conversion(reader, program, output, RunSettings{}, pool, stderr);
}

int main(int argc, char** argv) {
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
    return run(files[0], files[1], files[2], force_gamma_1);
  } catch (const Failure& failure) {
    std::fputs(failure.what(), stderr);
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory.\n", stderr);
  }
  return 1;
}

}  // namespace
}  // namespace pixmill

int main(int argc, char** argv) { return pixmill::main(argc, argv); }
