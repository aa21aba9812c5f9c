// Runs a planned program as a stream of bands of rows.
//
// Within a stage, bands of rows flow in order from the stage's source (the
// decoder, or the image the previous stage gathered) through the stage's
// within-row steps to its end (the output, or the image of the whole-image
// command that ends the stage), the steps running on the workers. Only the
// calling thread reads the source, waits for bands and hands rows to the
// output, so the output sees them in order and no worker waits for another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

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

// Where the first stage's rows come from: a decoder (8-bit levels), or an
// image of samples in memory, which the run uses up. The plan must have been
// made for the same pixels (plan_program's `source`).
using FirstSource = std::variant<GreyRowSource*, SampleBuffer*>;

// Where the last stage's rows go: into the sink that OpenSink gives for the
// image's shape when the last stage starts (so that a run that fails before
// creates nothing), or nowhere: the run is made only for its failures.
using OpenSink = std::function<GreyRowSink&(Shape shape)>;
struct NoSink {};
using OutputSink = std::variant<OpenSink, NoSink>;

// What a stage used, for tests: the bands its rows were cut into, the most
// bands in flight at once, and the band buffers it allocated (samples and
// levels). A band's buffers serve the bands after it once its job was
// waited for, so no stage allocates more than `window` of each kind.
struct StageUse {
  size_t bands = 0;
  size_t window = 0;
  size_t sample_buffers = 0;
  size_t level_buffers = 0;
};

struct EngineSettings {
  // Bands hold about this many samples (whole rows, at least one).
  size_t band_samples = default_band_samples;
  // Told what each stage used when it ends. For tests.
  std::function<void(const StageUse&)> stage_used;
};

// Runs `plan`, made by plan_program from `program`. Throws StepFailure or
// SourceFailure as above, and what the sink throws. The source is read to
// its end only when the run succeeds.
void run_plan(const Plan& plan, const Program& program, FirstSource first, const OutputSink& output, WorkerPool& pool,
              const EngineSettings& settings = {});

}  // namespace pixmill
