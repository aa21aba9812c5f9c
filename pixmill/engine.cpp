#include "engine.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "sample_scale.h"

namespace pixmill {

namespace {

// Rows per band: at most about `band_samples` samples, so that a band stays
// in the cache while the stage's steps run over it; as many bands as the
// stage's work is worth (one per `band_work` samples' worth of simple
// passes, so that a small image is not cut up for workers that would cost
// more than they save); and no more than sixteen per thread, enough to keep
// every worker busy however the cost varies from row to row. A band of more
// than four rows has a multiple of four (the blur works on four rows at
// once). Rows are worked on alike in any band, so the size changes the
// speed, never a result.
size_t band_rows(size_t xs, size_t rows, uint64_t work, size_t band_samples, unsigned threads) {
  constexpr uint64_t band_work = uint64_t{1} << 18;
  size_t count = std::clamp<size_t>(band_samples / std::max<size_t>(xs, 1), 1, 4096);
  const uint64_t bands = std::clamp<uint64_t>(work / band_work, 1, uint64_t{16} * threads);
  count = std::min<uint64_t>(count, std::max<uint64_t>((rows + bands - 1) / bands, 1));
  return count > 4 ? count / 4 * 4 : count;
}

// About the work of a stage: its samples times the cost of its steps.
uint64_t work_of(const Stage& stage, const Program& program) {
  uint64_t per_sample = 1;
  for (size_t i = stage.first_step; i < stage.end_step; ++i) {
    const Command& command = *program.steps[i].command;
    if (command.works == Works::within_rows) per_sample += command.cost ? command.cost(program.steps[i].arguments) : 1;
  }
  uint64_t samples = 0, work = 0;
  if (__builtin_mul_overflow(uint64_t{stage.xs}, uint64_t{stage.rows}, &samples) ||
      __builtin_mul_overflow(samples, per_sample, &work)) {
    return UINT64_MAX;
  }
  return work;
}

// Bands in flight: enough for every worker and a few more; with small bands
// more, up to about 2 MiB of samples, so that a slow band does not stop the
// others while it is waited for.
size_t window_of(unsigned threads, size_t band_samples) {
  if (threads == 1) return 1;
  constexpr size_t budget = 2 * 1024 * 1024;
  return std::max<size_t>(threads + 2, budget / std::max<size_t>(band_samples, 1));
}

// Runs the within-row steps [from, end) over `count` rows.
void apply_steps(const Program& program, size_t from, size_t end, int32_t* rows, size_t xs, size_t count) {
  for (size_t i = from; i < end; ++i) {
    const Step& step = program.steps[i];
    if (step.command->works != Works::within_rows) continue;
    try {
      step.command->kernel(rows, xs, count, step.arguments);
    } catch (const Failure& failure) {
      throw StepFailure(i, failure.what());
    } catch (const std::bad_alloc&) {
      throw StepFailure(i, step.command->out_of_memory);
    }
  }
}

// The image a stage gathers, or reads when the previous stage gathered it:
// samples, or 8-bit levels when nothing after the gather works within rows.
struct Gathered {
  SampleBuffer samples;
  ByteBuffer levels;
  bool narrowed = false;
};

// Where a stage's rows come from: the decoder, or an image in memory.
struct StageSource {
  GreyRowSource* decoder = nullptr;
  Gathered* image = nullptr;
};

// Where a stage's rows go: the sink of the last stage, in order; the image
// the stage gathers; or nowhere.
struct StageSink {
  GreyRowSink* rows = nullptr;
  const Gather* gather = nullptr;
  Gathered* image = nullptr;
  size_t image_xs = 0;
};

// A band of output rows of a stage on its way through the steps.
struct Band {
  size_t first = 0;  // its first row among the stage's output rows
  size_t count = 0;
  // Its rows as 8-bit levels: decoded rows in, narrowed rows out. They are
  // the source image's own when `levels_in_source`.
  std::vector<uint8_t> bytes;
  const uint8_t* levels = nullptr;
  bool levels_in_source = false;
  // Its samples, which are the source image's own when `samples_in_source`.
  SampleBuffer samples;
  int32_t* rows = nullptr;
  bool samples_in_source = false;
  // Decoded rows the band's job makes levels of.
  TakenRows taken;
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
        band_rows_(band_rows(stage.xs, stage.rows, work_of(stage, program), band_samples, pool.threads())),
        window_(window_of(pool.threads(), band_rows_ * stage.xs)),
        levels_in_(source.decoder || source.image->narrowed),
        on_samples_(stage.row_steps || (stage.gather && !stage.narrowed) || !levels_in_) {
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
        band.levels_in_source = band.samples_in_source = false;
        band.taken = TakenRows();
        if (segment.from_source) {
          take_source_rows(band);
        } else {
          make_rows(band, segment.value);
        }
        start(band, segment.first_step, segment.from_source && levels_in_);
        done += count;
        row += count;
      }
      if (segment.from_source) finish_source(segment.rows);
    }
    while (!in_flight_.empty()) retire_oldest();
  }

 private:
  size_t xs() const { return stage_.xs; }

  int32_t* samples_of(Band& band) {
    const size_t count = band_rows_ * xs();
    if (band.samples.size() < count) band.samples = SampleBuffer(count);
    band.samples_in_source = false;
    return band.samples.data();
  }

  uint8_t* bytes_of(Band& band) {
    band.bytes.resize(band_rows_ * xs());
    band.levels_in_source = false;
    band.levels = band.bytes.data();
    return band.bytes.data();
  }

  // The band's source rows: decoded here, on the calling thread, or found
  // in the image the previous stage gathered.
  void take_source_rows(Band& band) {
    const size_t first = band.first * xs();
    if (source_.decoder) {
      band.taken = take_source(bytes_of(band), band.count);
    } else if (source_.image->narrowed) {
      band.levels = source_.image->levels.data() + first;
      band.levels_in_source = true;
    } else {
      band.rows = source_.image->samples.data() + first;
      band.samples_in_source = true;
      return;
    }
    if (on_samples_) band.rows = samples_of(band);
  }

  // Rows that an "append" made: all of one sample.
  void make_rows(Band& band, int32_t value) {
    if (on_samples_) {
      band.rows = samples_of(band);
      std::fill(band.rows, band.rows + band.count * xs(), value);
    } else {
      uint8_t level = 0;
      narrow(&value, &level, 1);
      std::memset(bytes_of(band), level, band.count * xs());
    }
  }

  TakenRows take_source(uint8_t* rows, size_t count) {
    try {
      return source_.decoder->take_rows(rows, count);
    } catch (const Failure& failure) {
      throw SourceFailure(failure.what());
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
    std::vector<uint8_t> unused(band_rows_ * xs());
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

  // The band's work: widen its levels (`widen_levels`), run the steps, then
  // narrow the rows for the sink or place them in the gathered image. A
  // stage that changes no sample moves levels only.
  void start(Band& band, size_t first_step, bool widen_levels) {
    auto work = [this, &band, first_step, widen_levels] {
      band.taken.make_levels(band.bytes.data());
      const size_t samples = band.count * xs();
      if (on_samples_) {
        if (widen_levels) widen(band.levels, band.rows, samples);
        apply_steps(program_, first_step, stage_.end_step, band.rows, xs(), band.count);
        if (sink_.gather && !sink_.image->narrowed) {
          sink_.gather->place(band.rows, xs(), band.first, band.count, sink_.image->samples.data(), sink_.image_xs);
          return;
        }
        if (!sink_.rows && !sink_.gather) return;
        narrow(band.rows, bytes_of(band), samples);
      }
      if (sink_.gather) {
        sink_.gather->place_levels(band.levels, xs(), band.first, band.count, sink_.image->levels.data(),
                                   sink_.image_xs);
      }
    };
    // Levels that go straight to the writer need no work at all, unless
    // the decoder left them to be made from its rows; a stage of
    // one band gains nothing from a worker, and a small image should not
    // pay for starting one.
    if (on_samples_ || sink_.gather || band.taken.pending()) {
      band.job = alone_ ? WorkerPool::run_here(work) : pool_.start(work);
    }
    in_flight_.push_back(&band);
  }

  Band& free_band() {
    if (in_flight_.size() >= window_) retire_oldest();
    if (free_.empty()) {
      bands_.push_back(std::make_unique<Band>());
      free_.push_back(bands_.back().get());
    }
    Band& band = *free_.back();
    free_.pop_back();
    return band;
  }

  void retire_oldest() {
    Band& band = *in_flight_.front();
    pool_.wait(band.job);
    in_flight_.pop_front();
    if (sink_.rows) sink_.rows->put_rows(band.levels, band.count);
    // Source rows in memory are used up: give their pages back.
    const size_t first = band.first * xs(), count = band.count * xs();
    if (band.samples_in_source) source_.image->samples.release(first, count);
    if (band.levels_in_source) source_.image->levels.release(first, count);
    free_.push_back(&band);
  }

  const Stage& stage_;
  const Program& program_;
  const StageSource source_;
  const StageSink sink_;
  WorkerPool& pool_;
  const size_t band_rows_;
  const size_t window_;
  const bool levels_in_;         // the source gives 8-bit levels
  const bool on_samples_;        // the bands are worked on as samples
  bool alone_ = false;           // the stage is one band
  std::deque<Band*> in_flight_;  // oldest first
  std::vector<Band*> free_;      // bands to be used again
  // Last: destroyed first, so every job has ended before anything it uses.
  std::vector<std::unique_ptr<Band>> bands_;
};

}  // namespace

void run_plan(const Plan& plan, const Program& program, FirstSource first, const OpenSink& open_sink, WorkerPool& pool,
              size_t band_samples) {
  Gathered held;  // the image the current stage reads, when in memory
  StageSource source{first.decoder, nullptr};
  if (first.image) {
    held.samples = std::move(*first.image);
    source.image = &held;
  }
  for (const Stage& stage : plan.stages) {
    StageSink sink;
    Gathered gathered;
    if (stage.gather) {
      size_t new_xs = 0, new_ys = 0;
      stage.gather->size(stage.xs, stage.rows, new_xs, new_ys);
      try {
        if (stage.narrowed) {
          gathered.levels = ByteBuffer(new_xs * new_ys);
        } else {
          gathered.samples = SampleBuffer(new_xs * new_ys);
        }
      } catch (const std::bad_alloc&) {
        throw StepFailure(stage.end_step, program.steps[stage.end_step].command->out_of_memory);
      }
      gathered.narrowed = stage.narrowed;
      sink.gather = stage.gather;
      sink.image = &gathered;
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
