#include "engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "ordered_jobs.h"
#include "sample_scale.h"

namespace pixmill {

namespace {

// One visitor of a variant made of a lambda for each alternative.
template <typename... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
template <typename... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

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

// The image a stage gathers and the next one reads, of the pixels the plan
// chose (Stage::writes).
using HeldImage = std::variant<SampleBuffer, ByteBuffer>;

// Where a stage's rows come from: the decoder, or an image in memory.
using StageSource = std::variant<GreyRowSource*, SampleBuffer*, ByteBuffer*>;

// Where they go: the output, nowhere, or the image the stage gathers (by
// the gather and into the shape of the stage's end).
struct Dropped {};
using StageSink = std::variant<GreyRowSink*, Dropped, SampleBuffer*, ByteBuffer*>;

// A band of output rows of a stage on its way through the steps. Outside
// its job only the calling thread touches it, and only once the job was
// waited for (OrderedJobs), which is why no lock guards it; its buffers
// then serve the bands after it.
struct Band {
  size_t first = 0;          // its first row among the stage's output rows
  size_t count = 0;          // its rows
  bool from_source = false;  // they are the source rows [first, first + count)
  // Its rows as 8-bit levels (decoded rows in, narrowed rows out) and as
  // samples: in its own buffers, or in the source image's.
  const uint8_t* levels = nullptr;
  int32_t* samples = nullptr;
  ByteBuffer own_levels;
  SampleBuffer own_samples;
  // Decoded rows that the band's job makes levels of, into own_levels.
  TakenRows taken;
};

class StageRun {
 public:
  StageRun(const Stage& stage, const Program& program, StageSource source, StageSink sink, WorkerPool& pool,
           const EngineSettings& settings)
      : stage_(stage),
        program_(program),
        source_(source),
        sink_(sink),
        settings_(settings),
        band_rows_(band_rows(stage.xs, stage.rows, work_of(stage, program), settings.band_samples, pool.threads())),
        window_(window_of(pool.threads(), band_rows_ * stage.xs)),
        bands_(pool, window_,
               // A stage of one band gains nothing from a worker, and a small
               // image should not pay for starting one.
               band_count() <= 1 ? OrderedJobs<Band>::Run::on_calling_thread : OrderedJobs<Band>::Run::on_pool,
               [this](Band& band) { retire(band); }) {
    if (stage.reads != (std::holds_alternative<SampleBuffer*>(source) ? Pixels::samples : Pixels::levels)) {
      throw std::logic_error("a stage's source holds other pixels than its plan says");
    }
  }

  void run() {
    size_t row = 0;
    for (const Segment& segment : stage_.segments) {
      for (size_t done = 0; done < segment.rows;) {
        const size_t count = std::min(band_rows_, segment.rows - done);
        Band& band = bands_.acquire();
        band.first = row;
        band.count = count;
        band.from_source = segment.from_source;
        band.levels = nullptr;
        band.samples = nullptr;
        band.taken = TakenRows();
        if (segment.from_source) {
          take_source_rows(band);
        } else {
          make_rows(band, segment.value);
        }
        bands_.start(band, work_for(band, segment.first_step));
        done += count;
        row += count;
      }
      if (segment.from_source) finish_source(segment.rows);
    }
    bands_.consume_all();
    if (settings_.stage_used) {
      use_.bands = band_count();
      use_.window = window_;
      settings_.stage_used(use_);
    }
  }

 private:
  size_t xs() const { return stage_.xs; }
  bool on_samples() const { return stage_.works_on == Pixels::samples; }

  size_t band_count() const {
    size_t bands = 0;
    for (const Segment& segment : stage_.segments) bands += (segment.rows + band_rows_ - 1) / band_rows_;
    return bands;
  }

  // A band's own buffers, allocated once for the stage's band size on the
  // calling thread, then kept with the band.
  uint8_t* own_levels(Band& band) {
    if (band.own_levels.size() == 0) {
      band.own_levels = ByteBuffer(band_rows_ * xs());
      ++use_.level_buffers;
    }
    return band.own_levels.data();
  }

  int32_t* own_samples(Band& band) {
    if (band.own_samples.size() == 0) {
      band.own_samples = SampleBuffer(band_rows_ * xs());
      ++use_.sample_buffers;
    }
    return band.own_samples.data();
  }

  // The band's source rows: decoded here, on the calling thread, or found
  // in the image the previous stage gathered; and the buffers its job fills.
  void take_source_rows(Band& band) {
    const size_t first = band.first * xs();
    std::visit(Overloaded{
                   [&](GreyRowSource* decoder) {
                     uint8_t* rows = own_levels(band);
                     band.taken = take_source(*decoder, rows, band.count);
                     band.levels = rows;
                   },
                   [&](ByteBuffer* image) { band.levels = image->data() + first; },
                   [&](SampleBuffer* image) { band.samples = image->data() + first; },
               },
               source_);
    if (on_samples() && stage_.reads == Pixels::levels) band.samples = own_samples(band);
    if (narrows()) own_levels(band);
  }

  // Rows that an "append" made: all of one sample.
  void make_rows(Band& band, int32_t value) {
    const size_t samples = band.count * xs();
    if (on_samples()) {
      band.samples = own_samples(band);
      std::fill(band.samples, band.samples + samples, value);
      if (narrows()) own_levels(band);
    } else {
      uint8_t level = 0;
      narrow(&value, &level, 1);
      uint8_t* levels = own_levels(band);
      std::memset(levels, level, samples);
      band.levels = levels;
    }
  }

  bool gathers() const {
    return std::holds_alternative<SampleBuffer*>(sink_) || std::holds_alternative<ByteBuffer*>(sink_);
  }

  // Whether a band's job narrows its samples into its own levels: for the
  // output, or for an image of levels.
  bool narrows() const {
    return on_samples() && (std::holds_alternative<GreyRowSink*>(sink_) || std::holds_alternative<ByteBuffer*>(sink_));
  }

  static TakenRows take_source(GreyRowSource& decoder, uint8_t* rows, size_t count) {
    try {
      return decoder.take_rows(rows, count);
    } catch (const Failure& failure) {
      throw SourceFailure(failure.what());
    }
  }

  static void read_source(GreyRowSource& decoder, uint8_t* rows, size_t count) {
    try {
      decoder.read_rows(rows, count);
    } catch (const Failure& failure) {
      throw SourceFailure(failure.what());
    }
  }

  // The source rows below the ones the stage keeps are read (and so
  // checked) but not worked on; then the rest of the input is checked.
  void finish_source(size_t used) {
    GreyRowSource* const* decoder = std::get_if<GreyRowSource*>(&source_);
    if (!decoder) return;
    std::vector<uint8_t> unused(band_rows_ * xs());
    for (size_t row = used; row < stage_.source_rows;) {
      const size_t count = std::min(band_rows_, stage_.source_rows - row);
      read_source(**decoder, unused.data(), count);
      row += count;
    }
    try {
      (*decoder)->finish();
    } catch (const Failure& failure) {
      throw SourceFailure(failure.what());
    }
  }

  // The band's work: make levels of the decoded rows the decoder left to
  // it, widen its source levels when it works on samples, run the steps,
  // then narrow the rows for the output or place them in the gathered
  // image. Levels that go straight to the output need no work.
  std::function<void()> work_for(Band& band, size_t first_step) {
    if (!on_samples() && !gathers() && !band.taken.pending()) return nullptr;
    const bool widen_levels = on_samples() && band.from_source && stage_.reads == Pixels::levels;
    return [this, &band, first_step, widen_levels] {
      band.taken.make_levels(band.own_levels.data());
      const size_t samples = band.count * xs();
      if (on_samples()) {
        if (widen_levels) widen(band.levels, band.samples, samples);
        apply_steps(program_, first_step, stage_.end_step, band.samples, xs(), band.count);
        if (SampleBuffer* const* image = std::get_if<SampleBuffer*>(&sink_)) {
          gather().place(band.samples, band.first, band.count, shape(), (*image)->data(), gathered_shape());
          return;
        }
        if (std::holds_alternative<Dropped>(sink_)) return;
        narrow(band.samples, band.own_levels.data(), samples);
        band.levels = band.own_levels.data();
      }
      if (ByteBuffer* const* image = std::get_if<ByteBuffer*>(&sink_)) {
        gather().place_levels(band.levels, band.first, band.count, shape(), (*image)->data(), gathered_shape());
      }
    };
  }

  Shape shape() const { return {stage_.xs, stage_.rows}; }
  const Gather& gather() const { return *std::get<ToImage>(stage_.end).gather; }
  Shape gathered_shape() const { return std::get<ToImage>(stage_.end).shape; }

  // A band whose job was waited for: its rows go to the output, and source
  // rows in memory, used up, give their pages back.
  void retire(Band& band) {
    if (GreyRowSink* const* output = std::get_if<GreyRowSink*>(&sink_)) (*output)->put_rows(band.levels, band.count);
    if (!band.from_source) return;
    const size_t first = band.first * xs(), count = band.count * xs();
    if (SampleBuffer* const* image = std::get_if<SampleBuffer*>(&source_)) (*image)->release(first, count);
    if (ByteBuffer* const* image = std::get_if<ByteBuffer*>(&source_)) (*image)->release(first, count);
  }

  const Stage& stage_;
  const Program& program_;
  const StageSource source_;
  const StageSink sink_;
  const EngineSettings& settings_;
  const size_t band_rows_;
  const size_t window_;  // bands in flight, at most
  StageUse use_;
  // Last member: destroyed first, so every job has ended before anything
  // it uses.
  OrderedJobs<Band> bands_;
};

// Where the first stage's rows come from; an image in memory is taken
// over into `held`.
StageSource first_source(FirstSource first, HeldImage& held) {
  return std::visit(Overloaded{
                        [](GreyRowSource* decoder) -> StageSource { return decoder; },
                        [&](SampleBuffer* image) -> StageSource {
                          held = std::move(*image);
                          return &std::get<SampleBuffer>(held);
                        },
                    },
                    first);
}

// The image a stage gathered, as the next stage's source.
StageSource source_in(HeldImage& held) {
  return std::visit([](auto& image) -> StageSource { return &image; }, held);
}

// Where a stage's rows go: a new image allocated in `gathered`, the output
// opened now, or nowhere.
StageSink sink_of(const Stage& stage, const Program& program, const OutputSink& output, HeldImage& gathered) {
  if (const ToImage* to = std::get_if<ToImage>(&stage.end)) {
    const size_t pixels = to->shape.xs * to->shape.ys;
    try {
      if (stage.writes == Pixels::samples) return &gathered.emplace<SampleBuffer>(pixels);
      return &gathered.emplace<ByteBuffer>(pixels);
    } catch (const std::bad_alloc&) {
      throw StepFailure(to->step, program.steps[to->step].command->out_of_memory);
    }
  }
  const OpenSink* open = std::get_if<OpenSink>(&output);
  if (std::holds_alternative<ToNowhere>(stage.end) || !open) return Dropped{};
  return &(*open)({stage.xs, stage.rows});
}

}  // namespace

void run_plan(const Plan& plan, const Program& program, FirstSource first, const OutputSink& output, WorkerPool& pool,
              const EngineSettings& settings) {
  HeldImage held;  // the image the current stage reads, when in memory
  StageSource source = first_source(first, held);
  for (const Stage& stage : plan.stages) {
    HeldImage gathered;
    const StageSink sink = sink_of(stage, program, output, gathered);
    StageRun(stage, program, source, sink, pool, settings).run();
    held = std::move(gathered);
    source = source_in(held);
  }
  if (plan.failed_step) throw StepFailure(*plan.failed_step, plan.failure);
}

}  // namespace pixmill
