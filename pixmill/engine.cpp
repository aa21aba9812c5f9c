#include "engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "column_span.h"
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

// Strips of columns a column span runs in side by side: one per thread,
// each at least 256 samples wide (a multiple of 16), so that a strip's
// rows are worth a job. Columns never mix, so the cut changes the speed,
// never a result.
size_t strip_width(size_t widest, unsigned threads) {
  constexpr size_t least = 256, step = 16;
  const size_t strips = std::clamp<size_t>(widest / least, 1, threads);
  return std::max<size_t>((widest + strips - 1) / strips + step - 1, step) / step * step;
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

// A band of rows of a stage on its way through the steps. Outside its job
// only the calling thread touches it, and only once the job was waited for
// (OrderedJobs), which is why no lock guards it; its buffers then serve the
// bands after it.
struct Band {
  size_t first = 0;          // its first row among the rows of its part of the stage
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

// The rows of one part of a stage: all of them, or, in a stage with a column
// span, those before the span or those after it. How wide they are, what
// they hold while the steps run, and whether their jobs narrow them into
// levels (for the output, or for an image of levels).
struct Part {
  size_t xs;
  Pixels holds;
  bool narrows;
};

// Rows handed to a column span's strips, kept until the strips have taken
// them: samples in a buffer of their own, taken over from the band that
// made them, or in the source image.
struct SpanRows {
  const int32_t* samples;
  size_t first, count;  // rows of the stage
  SampleBuffer own;     // empty when the rows are the source image's
};

class StageRun {
 public:
  StageRun(const Stage& stage, const Program& program, StageSource source, StageSink sink, WorkerPool& pool,
           const EngineSettings& settings)
      : stage_(stage),
        span_plan_(std::get_if<ColumnSpan>(&stage.kind)),
        program_(program),
        source_(source),
        sink_(sink),
        pool_(pool),
        settings_(settings),
        band_rows_(band_rows(stage.xs, stage.rows, work_of(stage, program), settings.band_samples, pool.threads())),
        window_(window_of(pool.threads(), band_rows_ * stage.xs)),
        // A stage of one band gains nothing from a worker, and a small image
        // should not pay for starting one.
        run_(band_count() <= 1 ? OrderedJobs<Band>::Run::on_calling_thread : OrderedJobs<Band>::Run::on_pool),
        rows_{stage.xs, stage.works_on, !span_plan_ && stage.works_on == Pixels::samples && narrowed_at_end()},
        bands_(pool, window_, run_, [this](Band& band) { retire(band); }) {
    if (stage.reads != (std::holds_alternative<SampleBuffer*>(source) ? Pixels::samples : Pixels::levels)) {
      throw std::logic_error("a stage's source holds other pixels than its plan says");
    }
    if (span_plan_) start_span(*span_plan_);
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
          make_rows(band, segment.value, rows_);
        }
        bands_.start(band, work_for(band, segment.first_step));
        done += count;
        row += count;
      }
      if (segment.from_source) finish_source(segment.rows);
    }
    bands_.consume_all();
    if (span_) {
      finish_feed();
      add_rows_after_span();
      span_->after.consume_all();
    }
    if (settings_.stage_used) {
      use_.bands = band_count();
      use_.window = window_;
      settings_.stage_used(use_);
    }
  }

 private:
  // The state of a column span's run: its strips of columns side by side,
  // the rows they take now and those for their next jobs, the buffers they
  // are done with, and the rows after the span on their way to the end.
  struct SpanRun {
    SpanRun(WorkerPool& pool, size_t window, OrderedJobs<Band>::Run run, OrderedJobs<Band>::Consume consume)
        : after(pool, window, run, std::move(consume)) {}
    std::vector<SpanStrip> strips;
    std::vector<SpanRows> fed, to_feed;
    std::vector<SampleBuffer> spare;
    size_t fed_rows = 0, to_feed_rows = 0;  // rows taken by the strips' jobs so far; rows to take next
    size_t emitted = 0;                     // rows that have come out of the strips' jobs
    size_t feed_rows = 0;                   // rows that the strips take at a time
    Part rows{};                            // the rows after the span
    Band* out = nullptr;                    // where the rows of the strips' jobs come out, until they are waited for
    OrderedJobs<Band> after;
    // Last member: destroyed first, so the strips' jobs end before anything
    // they use goes.
    std::vector<Job> strip_jobs;
  };

  size_t xs() const { return stage_.xs; }
  bool on_samples() const { return stage_.works_on == Pixels::samples; }

  size_t band_count() const {
    size_t bands = 0;
    for (const Segment& segment : stage_.segments) bands += (segment.rows + band_rows_ - 1) / band_rows_;
    return bands;
  }

  // A band's own buffers of at least `count` pixels, allocated on the
  // calling thread, then kept with the band.
  uint8_t* own_levels(Band& band, size_t count) {
    if (band.own_levels.size() < count) {
      band.own_levels = ByteBuffer(count);
      ++use_.level_buffers;
    }
    return band.own_levels.data();
  }

  int32_t* own_samples(Band& band, size_t count) {
    if (band.own_samples.size() < count) {
      band.own_samples = SampleBuffer(count);
      ++use_.sample_buffers;
    }
    return band.own_samples.data();
  }

  // The band's source rows: decoded here, on the calling thread, or found
  // in the image the previous stage gathered; and the buffers its job fills.
  void take_source_rows(Band& band) {
    const size_t first = band.first * xs(), samples = band_rows_ * xs();
    std::visit(Overloaded{
                   [&](GreyRowSource* decoder) {
                     uint8_t* rows = own_levels(band, samples);
                     band.taken = take_source(*decoder, rows, band.count);
                     band.levels = rows;
                   },
                   [&](ByteBuffer* image) { band.levels = image->data() + first; },
                   [&](SampleBuffer* image) { band.samples = image->data() + first; },
               },
               source_);
    if (on_samples() && stage_.reads == Pixels::levels) band.samples = own_samples(band, samples);
    if (rows_.narrows) own_levels(band, samples);
  }

  // Rows that an "append" made, all of one sample, in `part` of the stage.
  void make_rows(Band& band, int32_t value, const Part& part) {
    const size_t samples = band.count * part.xs, room = std::max(band_rows_, band.count) * part.xs;
    if (part.holds == Pixels::samples) {
      band.samples = own_samples(band, room);
      std::fill(band.samples, band.samples + samples, value);
      if (part.narrows) own_levels(band, room);
    } else {
      uint8_t level = 0;
      narrow(&value, &level, 1);
      uint8_t* levels = own_levels(band, room);
      std::memset(levels, level, samples);
      band.levels = levels;
    }
  }

  bool gathers() const {
    return std::holds_alternative<SampleBuffer*>(sink_) || std::holds_alternative<ByteBuffer*>(sink_);
  }

  // Whether the rows the stage hands on are narrowed to levels: for the
  // output, or for an image of levels.
  bool narrowed_at_end() const {
    return std::holds_alternative<GreyRowSink*>(sink_) || std::holds_alternative<ByteBuffer*>(sink_);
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
  // it, widen its source levels when it works on samples, run the steps (up
  // to the span, if the stage has one), then, with no span, hand the rows
  // on. Levels that go straight to the output need no work.
  std::function<void()> work_for(Band& band, size_t first_step) {
    if (!on_samples() && !gathers() && !band.taken.pending()) return nullptr;
    const bool widen_levels = on_samples() && band.from_source && stage_.reads == Pixels::levels;
    return [this, &band, first_step, widen_levels] {
      band.taken.make_levels(band.own_levels.data());
      if (on_samples()) {
        if (widen_levels) widen(band.levels, band.samples, band.count * xs());
        apply_steps(program_, first_step, span_plan_ ? span_plan_->begin : stage_.end_step, band.samples, xs(),
                    band.count);
      }
      if (!span_plan_) hand_on(band, rows_);
    };
  }

  // A band's rows of `part`, done with the stage's steps, go on: narrowed
  // for the output, or placed in the gathered image.
  void hand_on(Band& band, const Part& part) {
    if (part.holds == Pixels::samples) {
      if (SampleBuffer* const* image = std::get_if<SampleBuffer*>(&sink_)) {
        gather().place(band.samples, band.first, band.count, shape(), (*image)->data(), gathered_shape());
        return;
      }
      if (std::holds_alternative<Dropped>(sink_)) return;
      narrow(band.samples, band.own_levels.data(), band.count * part.xs);
      band.levels = band.own_levels.data();
    }
    if (ByteBuffer* const* image = std::get_if<ByteBuffer*>(&sink_)) {
      gather().place_levels(band.levels, band.first, band.count, shape(), (*image)->data(), gathered_shape());
    }
  }

  // The shape of the rows the stage hands on.
  Shape shape() const { return {stage_.out_xs, stage_.rows}; }
  const Gather& gather() const { return *std::get<ToImage>(stage_.end).gather; }
  Shape gathered_shape() const { return std::get<ToImage>(stage_.end).shape; }

  // A band whose job was waited for: in a stage with a span its rows go to
  // the span's strips; otherwise to the output, and source rows in memory,
  // used up, give their pages back.
  void retire(Band& band) {
    if (span_) {
      feed_span(band);
      return;
    }
    put_rows(band);
    if (band.from_source) release_source(band.first, band.count);
  }

  void put_rows(const Band& band) {
    GreyRowSink* const* output = std::get_if<GreyRowSink*>(&sink_);
    if (output && band.count) (*output)->put_rows(band.levels, band.count);
  }

  void release_source(size_t first_row, size_t rows) {
    const size_t first = first_row * xs(), count = rows * xs();
    if (SampleBuffer* const* image = std::get_if<SampleBuffer*>(&source_)) (*image)->release(first, count);
    if (ByteBuffer* const* image = std::get_if<ByteBuffer*>(&source_)) (*image)->release(first, count);
  }

  // The span's strips, side by side across its widest rows, and its room
  // for rows; when these cannot be had, the span's first flip cannot run,
  // as its image could not be had.
  void start_span(const ColumnSpan& plan) {
    const bool handed_over = pool_.threads() > 1 && run_ == OrderedJobs<Band>::Run::on_pool;
    // Rows after the span in flight: as many as the bands before it when
    // steps within rows follow; else two bands on their way to the output.
    const bool steps_after = plan.works_on_after == Pixels::samples;
    const size_t after_window = handed_over && steps_after ? std::max<size_t>(2, window_ / 2) : 2;
    span_.emplace(pool_, after_window, run_, [this](Band& band) { put_rows(band); });
    SpanRun& span = *span_;
    span.rows = {plan.xs, plan.works_on_after, steps_after && narrowed_at_end()};
    // Two bands a feed, so that a strip's job is worth handing over (one
    // when nothing is handed over).
    span.feed_rows = handed_over ? 2 * band_rows_ : band_rows_;
    const size_t width = handed_over ? strip_width(plan.widest, pool_.threads()) : plan.widest;
    try {
      span.strips.reserve((plan.widest + width - 1) / width);
      for (size_t x0 = 0; x0 < plan.widest; x0 += width) {
        span.strips.emplace_back(plan, program_, plan.rows, x0, std::min(plan.widest, x0 + width));
      }
      span.strip_jobs.resize(span.strips.size());
      span.fed.reserve(4);
      span.to_feed.reserve(4);
      span.spare.reserve(8);
    } catch (const std::bad_alloc&) {
      throw StepFailure(plan.begin, program_.steps[plan.begin].command->out_of_memory);
    }
  }

  // Takes a band whose steps before the span are done, in order: its
  // samples (and their buffer, the band taking a spare one) wait for the
  // strips. A few bands at a time go to the strips, once these are done
  // with the bands before.
  void feed_span(Band& band) {
    SpanRun& span = *span_;
    SpanRows rows{band.samples, band.first, band.count, {}};
    if (band.samples == band.own_samples.data()) {
      rows.own = std::move(band.own_samples);
      band.own_samples = {};
      if (!span.spare.empty()) {
        band.own_samples = std::move(span.spare.back());
        span.spare.pop_back();
      }
      if (band.from_source) release_source(band.first, band.count);  // levels, widened
    }
    span.to_feed.push_back(std::move(rows));
    span.to_feed_rows += band.count;
    if (span.to_feed_rows < span.feed_rows && span.fed_rows + span.to_feed_rows < span_plan_->rows) return;
    finish_feed();
    // The rows that come out of the strips' jobs go to a band of their own.
    const size_t emitted = span.strips[0].emitted_after(span.fed_rows + span.to_feed_rows);
    Band& out = span.after.acquire();
    out.first = span.emitted;
    out.count = emitted - span.emitted;
    out.from_source = true;
    const size_t room = std::max(out.count, span.feed_rows) * span.rows.xs;
    if (span.rows.holds == Pixels::samples) {
      out.samples = own_samples(out, room);
      out.levels = nullptr;
      if (span.rows.narrows) own_levels(out, room);
    } else {
      out.samples = nullptr;
      out.levels = own_levels(out, room);
    }
    span.fed.swap(span.to_feed);
    span.out = &out;
    span.fed_rows += span.to_feed_rows;
    span.to_feed_rows = 0;
    span.emitted = emitted;
    // Everything after the span waits for the strips: they go first.
    for (size_t s = 0; s < span.strips.size(); ++s) {
      auto work = [this, &span, &strip = span.strips[s], &out] { push_fed_rows(span, strip, out); };
      span.strip_jobs[s] =
          run_ == OrderedJobs<Band>::Run::on_pool ? pool_.start_first(work) : WorkerPool::run_here(work);
    }
  }

  // A strip's job: the rows fed go through the strip, and the rows that
  // come out land in `out`.
  void push_fed_rows(const SpanRun& span, SpanStrip& strip, Band& out) {
    for (const SpanRows& rows : span.fed) {
      const size_t at = (strip.delivered() - out.first) * span.rows.xs;
      if (span.rows.holds == Pixels::samples) {
        strip.push_rows(rows.samples, xs(), rows.count, out.samples + at, span.rows.xs);
      } else {
        strip.push_rows(rows.samples, xs(), rows.count, out.own_levels.data() + at, span.rows.xs);
      }
    }
  }

  // Waits for the strips' jobs with the rows last fed; these are used up,
  // and the rows that came out go on through the steps after the span.
  void finish_feed() {
    SpanRun& span = *span_;
    if (!span.out) return;
    for (Job& job : span.strip_jobs) pool_.wait(job);
    for (SpanRows& rows : span.fed) {
      if (rows.own.size()) {
        span.spare.push_back(std::move(rows.own));
      } else {
        release_source(rows.first, rows.count);
      }
    }
    span.fed.clear();
    Band& out = *span.out;
    span.out = nullptr;
    // Only the span's rows that the steps after it keep go on.
    const size_t kept = span_plan_->after.front().rows;
    out.count = out.first < kept ? std::min(out.count, kept - out.first) : 0;
    span.after.start(out, out.count ? work_after_span(out, span_plan_->end + 1) : nullptr);
  }

  // The rows added after the span, after all of the span's rows.
  void add_rows_after_span() {
    SpanRun& span = *span_;
    const std::vector<Segment>& after = span_plan_->after;
    size_t row = after.front().rows;
    for (size_t i = 1; i < after.size(); ++i) {
      const Segment& segment = after[i];
      for (size_t done = 0; done < segment.rows;) {
        Band& band = span.after.acquire();
        band.first = row;
        band.count = std::min(band_rows_, segment.rows - done);
        band.from_source = false;
        make_rows(band, segment.value, span.rows);
        span.after.start(band, work_after_span(band, segment.first_step));
        done += band.count;
        row += band.count;
      }
    }
  }

  // The work of a band of rows after the span: the steps from `first_step`
  // on, then handing the rows on. Levels that go straight to the output
  // need no work.
  std::function<void()> work_after_span(Band& band, size_t first_step) {
    const Part& part = span_->rows;
    if (part.holds == Pixels::levels && !gathers()) return nullptr;
    return [this, &band, &part, first_step] {
      if (part.holds == Pixels::samples) {
        apply_steps(program_, first_step, stage_.end_step, band.samples, part.xs, band.count);
      }
      hand_on(band, part);
    };
  }

  const Stage& stage_;
  const ColumnSpan* const span_plan_;  // the stage's column span, if it has one
  const Program& program_;
  const StageSource source_;
  const StageSink sink_;
  WorkerPool& pool_;
  const EngineSettings& settings_;
  const size_t band_rows_;
  const size_t window_;  // bands in flight, at most
  const OrderedJobs<Band>::Run run_;
  const Part rows_;  // the stage's rows (before its span)
  StageUse use_;
  std::optional<SpanRun> span_;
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
  return &(*open)({stage.out_xs, stage.rows});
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
