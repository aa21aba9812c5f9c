// Encodes 8-bit grey rows as a PNG with gAMA 1.0: the working image through
// write_png, or rows from any producer through PngWriter (png_writer.h).
#pragma once

#include "output_file.h"
#include "png_writer.h"
#include "worker_pool.h"
#include "working_image.h"

namespace pixmill {

// Opens `file` for the output `filename`; throws Failure ("Unable to open
// file NAME.") when it cannot be.
void open_output(OutputFile& file, const char* filename);

// Puts the complete output in place; throws Failure ("Unable to write file
// NAME: REASON.") when that fails, the old output then left as it was.
void commit_output(OutputFile& file, const char* filename);

// Writes `filename` atomically (see OutputFile), compressing on `pool`.
// Throws Failure with a one-line report on any failure; the output is then
// left as it was.
void write_png(const WorkingImage& working, const char* filename, WorkerPool& pool);

}  // namespace pixmill
