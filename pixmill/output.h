// The output file of a pixmill run: opened before the first byte of the
// PNG is written, put in place once the whole file is written (see
// OutputFile), each failure as its report line.
#pragma once

#include "output_file.h"

namespace pixmill {

// Opens `file` for the output `filename` ("-": standard output); throws
// Failure ("Unable to open file NAME.") when it cannot be, std::bad_alloc
// when memory ran out.
void open_output(OutputFile& file, const char* filename);

// Puts the complete output in place; throws Failure ("Unable to write file
// NAME: REASON.") when that fails, the old output then left as it was.
void commit_output(OutputFile& file, const char* filename);

}  // namespace pixmill
