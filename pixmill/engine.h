// Runs a planned program as a stream of bands of rows.
//
// Within a stage, bands of rows flow in order from the stage's source (the
// decoder, or the image the previous stage gathered) through the stage's
// within-row steps to its sink (the writer, or the image of the whole-image
// command that ends the stage), the steps running on the workers. A stage
// with a streamed span hands its bands, in order, to the span's strips of
// columns, and the rows that come out of them go on through the steps after
// the span. Only the calling thread reads the source, waits for bands and
// hands rows to the strips and to the writer, so both see them in order and
// no worker waits for another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "failure.h"
#include "plan.h"
#include "row_sink.h"
#include "row_source.h"
#include "worker_pool.h"
#include "working_image.h"

namespace pixmill {

// About 512 KiB of samples: a band's rows stay in the cache while every
// step of the stage runs over them.
constexpr size_t default_band_samples = 131072;

// The step at index `step` of the program failed: neither it nor any step
// after it ran.
class StepFailure : public Failure {
 public:
  StepFailure(size_t step, const std::string& line) : Failure(line), step(step) {}
  size_t step;
};

// The source could not be read; nothing else about the run matters.
class SourceFailure : public Failure {
 public:
  explicit SourceFailure(const std::string& line) : Failure(line) {}
};

// The first stage reads its rows from a decoder, or from an image in memory
// (xs × ys samples, as plan_program was told), which the run uses up.
struct FirstSource {
  GreyRowSource* decoder = nullptr;
  SampleBuffer* image = nullptr;
};

// Opens the sink of the last stage's rows for an image of xs × ys when the
// last stage starts; a null sink discards them.
using OpenSink = std::function<GreyRowSink*(size_t xs, size_t ys)>;

// Runs `plan`, made by plan_program from `program`. Throws StepFailure or
// SourceFailure as above, and what the sink throws. The source is read to
// its end only when the run succeeds.
// Bands hold about `band_samples` samples (whole rows, at least one).
void run_plan(const Plan& plan, const Program& program, FirstSource first, const OpenSink& open_sink, WorkerPool& pool,
              size_t band_samples = default_band_samples);

}  // namespace pixmill
