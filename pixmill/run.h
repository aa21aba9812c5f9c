// One conversion as a pixmill run does it: an input already opened, its
// command file, its output, and what is reported.
//
// Reports come in the order of a run that did one thing after the other: a
// failure of the input first (and alone), then the reports of the command
// lines up to the command that failed, then that failure; the output is
// written only when all went well.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "png_reader.h"
#include "program.h"
#include "worker_pool.h"

namespace pixmill {

// The command file of a run: its program, or why it could not be opened.
struct LoadedProgram {
  Program program;
  std::optional<std::string> open_failure;
};

// Reads the named command file ("" runs no command).
LoadedProgram load_program(const char* filename, const ReadMode& mode);

struct RunSettings {
  bool strict = false;         // lines that run nothing make the run fail
  bool report_notices = true;  // write the reports of the command lines
};

// Runs `commands` over the image of `input` and writes `output`. Returns
// the exit status: 0, or 1 with the failure's line written to `diagnostics`.
// A failure of the input is thrown as Failure, for the caller to report.
int run_conversion(PngReader& input, const LoadedProgram& commands, const char* output, const RunSettings& settings,
                   WorkerPool& pool, std::FILE* diagnostics);

}  // namespace pixmill
