// Encodes 8-bit grey rows as a PNG with gAMA 1.0: the working image through
// write_png, or rows from any producer through PngWriter (png_writer.h).
#pragma once

#include "png_writer.h"
#include "worker_pool.h"
#include "working_image.h"

namespace pixmill {

// Writes `filename` atomically (see OutputFile), compressing on `pool`.
// Throws Failure with a one-line report on any failure; the output is then
// left as it was.
void write_png(const WorkingImage& working, const char* filename, WorkerPool& pool);

}  // namespace pixmill
