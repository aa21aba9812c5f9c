#include "engine.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "sample_scale.h"

namespace pixmill {

namespace {

size_t band_rows(size_t xs, size_t band_samples) {
  return std::clamp<size_t>(band_samples / std::max<size_t>(xs, 1), 1, 4096);
}

// Runs the within-row steps [from, end) over `count` rows.
void apply_steps(const Program& program, size_t from, size_t end, int32_t* rows, size_t xs, size_t count) {
  for (size_t i = from; i < end; ++i) {
    const Step& step = program.steps[i];
    if (step.row->works != Works::within_rows) continue;
    try {
      step.row->kernel(rows, xs, count, step.arguments);
    } catch (const Failure& failure) {
      throw StepFailure(i, failure.what());
    } catch (const std::bad_alloc&) {
      throw StepFailure(i, step.row->out_of_memory);
    }
  }
}

// Where a stage's rows come from: a decoder, or rows held in memory.
struct StageSource {
  GreyRowSource* decoder = nullptr;
  SampleBuffer* image = nullptr;
};

// Where a stage's rows go: the rows sink in order, an image to gather, or
// nowhere.
struct StageSink {
  GreyRowSink* rows = nullptr;
  const Gather* gather = nullptr;
  int32_t* image = nullptr;
  size_t image_xs = 0;
};

// A band of output rows of a stage on its way through the steps.
struct Band {
  size_t first = 0;  // its first row among the stage's output rows
  size_t count = 0;
  std::vector<uint8_t> bytes;  // decoded rows in; narrowed rows out
  SampleBuffer samples;        // its samples, unless they are the source's
  int32_t* rows = nullptr;     // the samples the steps work on
  bool in_source = false;      // rows are the source image's own
  Job job;
};

class StageRun {
 public:
  StageRun(const Stage& stage, const Program& program, StageSource source, StageSink sink, WorkerPool& pool,
           size_t band_samples)
      : stage_(stage),
        program_(program),
        source_(source),
        sink_(sink),
        pool_(pool),
        band_rows_(band_rows(stage.xs, band_samples)),
        window_(pool.threads() == 1 ? 1 : pool.threads() + 2) {
    size_t bands = 0;
    for (const Segment& segment : stage.segments) bands += (segment.rows + band_rows_ - 1) / band_rows_;
    alone_ = bands <= 1;
  }

  void run() {
    size_t row = 0;
    for (const Segment& segment : stage_.segments) {
      for (size_t done = 0; done < segment.rows;) {
        const size_t count = std::min(band_rows_, segment.rows - done);
        Band& band = free_band();
        band.first = row;
        band.count = count;
        if (segment.from_source) {
          take_source_rows(band, row, count);
        } else {
          band.rows = samples_of(band);
          band.in_source = false;
          std::fill(band.rows, band.rows + count * stage_.xs, segment.value);
        }
        start(band, segment.first_step, !segment.from_source || !source_.decoder);
        done += count;
        row += count;
      }
      if (segment.from_source) finish_source(segment.rows);
    }
    while (!in_flight_.empty()) retire_oldest();
  }

 private:
  int32_t* samples_of(Band& band) {
    const size_t count = band_rows_ * stage_.xs;
    if (band.samples.size() < count) band.samples = SampleBuffer(count);
    return band.samples.data();
  }

  void take_source_rows(Band& band, size_t first, size_t count) {
    if (source_.decoder) {
      band.bytes.resize(band_rows_ * stage_.xs);
      read_source(band.bytes.data(), count);
      band.rows = samples_of(band);
      band.in_source = false;
    } else {
      band.rows = source_.image->data() + first * stage_.xs;
      band.in_source = true;
    }
  }

  void read_source(uint8_t* rows, size_t count) {
    try {
      source_.decoder->read_rows(rows, count);
    } catch (const Failure& failure) {
      throw SourceFailure(failure.what());
    }
  }

  // The source rows below the ones the stage keeps are read (and so
  // checked) but not worked on; then the rest of the input is checked.
  void finish_source(size_t used) {
    if (!source_.decoder) return;
    std::vector<uint8_t> unused(band_rows_ * stage_.xs);
    for (size_t row = used; row < stage_.source_rows;) {
      const size_t count = std::min(band_rows_, stage_.source_rows - row);
      read_source(unused.data(), count);
      row += count;
    }
    try {
      source_.decoder->finish();
    } catch (const Failure& failure) {
      throw SourceFailure(failure.what());
    }
  }

  // The band's work: widen the decoded rows (`ready` when its samples are
  // already there), run the steps, then narrow the rows for the sink or
  // place them in the gathered image.
  void start(Band& band, size_t first_step, bool ready) {
    auto work = [this, &band, first_step, ready] {
      const size_t xs = stage_.xs, samples = band.count * xs;
      if (!ready) widen(band.bytes.data(), band.rows, samples);
      apply_steps(program_, first_step, stage_.end_step, band.rows, xs, band.count);
      if (sink_.rows) {
        band.bytes.resize(band_rows_ * xs);
        narrow(band.rows, band.bytes.data(), samples);
      } else if (sink_.gather) {
        sink_.gather->place(band.rows, xs, band.first, band.count, sink_.image, sink_.image_xs);
      }
    };
    // A stage of one band gains nothing from a worker, and a small image
    // should not pay for starting one.
    band.job = alone_ ? WorkerPool::run_here(work) : pool_.start(work);
    in_flight_.push_back(&band);
  }

  Band& free_band() {
    if (in_flight_.size() >= window_) retire_oldest();
    for (const auto& band : bands_) {
      if (std::find(in_flight_.begin(), in_flight_.end(), band.get()) == in_flight_.end()) return *band;
    }
    bands_.push_back(std::make_unique<Band>());
    return *bands_.back();
  }

  void retire_oldest() {
    Band& band = *in_flight_.front();
    band.job.wait();
    in_flight_.pop_front();
    if (sink_.rows) sink_.rows->put_rows(band.bytes.data(), band.count);
    // Source rows in memory are used up: give their pages back.
    if (band.in_source) source_.image->release(band.first * stage_.xs, band.count * stage_.xs);
  }

  const Stage& stage_;
  const Program& program_;
  const StageSource source_;
  const StageSink sink_;
  WorkerPool& pool_;
  const size_t band_rows_;
  const size_t window_;
  bool alone_ = false;           // the stage is one band
  std::deque<Band*> in_flight_;  // oldest first
  // Last: destroyed first, so every job has ended before anything it uses.
  std::vector<std::unique_ptr<Band>> bands_;
};

}  // namespace

void run_plan(const Plan& plan, const Program& program, FirstSource first, const OpenSink& open_sink, WorkerPool& pool,
              size_t band_samples) {
  SampleBuffer held;  // the image the current stage reads, when in memory
  StageSource source{first.decoder, first.image};
  for (size_t i = 0; i < plan.stages.size(); ++i) {
    const Stage& stage = plan.stages[i];
    StageSink sink;
    SampleBuffer gathered;
    if (stage.gather) {
      size_t new_xs = 0, new_ys = 0;
      stage.gather->size(stage.xs, stage.rows, new_xs, new_ys);
      try {
        gathered = SampleBuffer(new_xs * new_ys);
      } catch (const std::bad_alloc&) {
        throw StepFailure(stage.end_step, program.steps[stage.end_step].row->out_of_memory);
      }
      sink.gather = stage.gather;
      sink.image = gathered.data();
      sink.image_xs = new_xs;
    } else if (!plan.failed_step) {
      sink.rows = open_sink(plan.xs, plan.ys);
    }
    StageRun(stage, program, source, sink, pool, band_samples).run();
    held = std::move(gathered);
    source = StageSource{nullptr, &held};
  }
  if (plan.failed_step) throw StepFailure(*plan.failed_step, plan.failure);
}

}  // namespace pixmill
