// Whole-image forms of the streaming pieces, for tests and benchmarks: a
// PNG file read into one working image, a working image written as a PNG
// file, and the commands that change the whole image applied to one.
#pragma once

#include "command.h"
#include "png_reader.h"
#include "worker_pool.h"
#include "working_image.h"

namespace pixmill {

// The whole image of a file as a working image; throws Failure as the
// reader does.
WorkingImage read_png(const char* filename, const ReadOptions& options);

// Writes `filename` atomically, compressing on `pool`. Throws Failure with
// the run's report line on any failure; the output is then left as it was.
void write_png(const WorkingImage& working, const char* filename, WorkerPool& pool);

// A whole-image command on the whole working image at once, all its rows
// as one band.
void gather_image(WorkingImage& working, const Gather& gather);

// Applies a change of the rows to a whole working image.
void change_rows(WorkingImage& working, const RowChange& change);

}  // namespace pixmill
