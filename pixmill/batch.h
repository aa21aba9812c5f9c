// Many conversions by one command file in one process:
//   pixmill [-f] --batch COMMAND_FILE OUTPUT_DIR INPUT...
// The command file is read once; each input is converted as a plain run
// would convert it and written to OUTPUT_DIR/basename(INPUT). Inputs run
// side by side on the workers, each on one thread.
#pragma once

#include <cstdio>
#include <span>

#include "png_reader.h"
#include "run.h"
#include "worker_pool.h"

namespace pixmill {

// Returns the exit status: 0 when every input was converted, else 1. Each
// failure is reported in its one line, written with the input's warnings
// in one piece when the input is done (never split by another input's);
// the reports of the command file's lines (read as `reading` says) are
// written once, before any input is read. Refused before anything is read:
// an empty output directory name, "-" as an input or as the output
// directory; before any input is read: an output directory that is missing
// or cannot be written, two inputs with the same base name. With
// `progress`, a line of files done / total is kept up to date on
// `diagnostics` (a terminal).
int run_batch(const char* commands, const char* output_dir, std::span<char* const> inputs, const ReadOptions& options,
              const RunSettings& settings, const ReadMode& reading, bool progress, WorkerPool& pool,
              std::FILE* diagnostics);

}  // namespace pixmill
