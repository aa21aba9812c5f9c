#include "plan.h"

#include <algorithm>

#include "working_image.h"

namespace pixmill {

namespace {

// Whether the whole working image of xs × ys samples could be held: what a
// run doing one step after the other would have to allocate.
bool fits(size_t xs, size_t ys, uint64_t memory_limit) {
  uint64_t samples = 0;
  return xs <= max_side && ys <= max_side && !__builtin_mul_overflow(uint64_t{xs}, uint64_t{ys}, &samples) &&
         samples <= memory_limit / sizeof(int32_t);
}

// Keeps the first `keep` rows of the segments.
void keep_rows(std::vector<Segment>& segments, size_t keep) {
  size_t rows = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (rows + segments[i].rows >= keep) {
      segments[i].rows = keep - rows;
      segments.resize(segments[i].rows ? i + 1 : i);
      return;
    }
    rows += segments[i].rows;
  }
}

// The span from the flip at step `begin` to the next whole-image step, if
// it can stream: that step is a transposition too, and every step between
// them can run in the image's own orientation, with blurs within the window
// budget and images and windows that fit in memory. The image before the
// span has xs columns and ys rows.
std::optional<ColumnSpan> column_span(const Program& program, size_t begin, size_t xs, size_t ys,
                                      uint64_t memory_limit) {
  const std::vector<Step>& steps = program.steps;
  size_t end = begin + 1;
  while (end < steps.size() && steps[end].command->works != Works::on_whole_image) ++end;
  if (end == steps.size() || steps[end].command->in_span != InSpan::transposes) return std::nullopt;
  ColumnSpan span;
  span.begin = begin;
  span.end = end;
  span.widest = span.xs = xs;
  span.rows = ys;
  span.after.push_back({ys, true, 0, end + 1});
  uint64_t window = 0, held = 0;  // rows of window; rows the passes hold
  for (size_t i = begin + 1; i < end; ++i) {
    const Command& command = *steps[i].command;
    switch (command.in_span) {
      case InSpan::needs_gather:
      case InSpan::transposes:
        return std::nullopt;
      case InSpan::per_sample:
        span.steps.push_back(SampleStep{i});
        break;
      case InSpan::column_passes: {
        const BlurPasses blur = command.blur_passes(steps[i].arguments);
        if (blur.passes < 1 || blur.radius < 1) break;  // changes nothing
        const uint64_t rows = 2 * uint64_t(blur.radius) + 1;
        window += uint64_t(blur.passes) * rows;
        if (window > column_window_budget) return std::nullopt;
        // Each pass holds the quotients of its window's rows (no more than
        // the image has), a running sum and a row it writes.
        held += uint64_t(blur.passes) * (std::min<uint64_t>(rows, ys) + 2);
        span.steps.push_back(ColumnPasses{blur});
        break;
      }
      case InSpan::column_change: {
        // Transposed, the image has span.xs rows of ys samples; whether it
        // fits is decided as it would be for that image.
        const RowChange change = command.row_change(span.xs, steps[i].arguments);
        if (!fits(ys, change.keep + change.add, memory_limit)) return std::nullopt;
        span.steps.push_back(ColumnChange{change});
        span.xs = change.keep + change.add;
        span.widest = std::max(span.widest, span.xs);
        break;
      }
    }
  }
  // The passes' rows, as wide as the widest rows of the span, must fit as
  // the image would.
  if (!fits(span.widest, held, memory_limit)) return std::nullopt;
  return span;
}

Stage start_stage(size_t xs, size_t ys, size_t first_step) {
  Stage stage;
  stage.xs = stage.out_xs = xs;
  stage.source_rows = ys;
  stage.first_step = first_step;
  stage.segments.push_back({ys, true, 0, first_step});
  stage.rows = ys;
  return stage;
}

// Whether an image of `shape` can be described at all: its sides within
// max_side, its samples countable.
bool describable(Shape shape) {
  uint64_t samples = 0;
  return shape.xs <= max_side && shape.ys <= max_side &&
         !__builtin_mul_overflow(uint64_t{shape.xs}, uint64_t{shape.ys}, &samples);
}

// Whether a step of [first, end) works within rows.
bool has_row_steps(const Program& program, size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) {
    if (program.steps[i].command->works == Works::within_rows) return true;
  }
  return false;
}

bool has_row_steps(const Stage& stage, const Program& program) {
  return std::holds_alternative<ColumnSpan>(stage.kind) || has_row_steps(program, stage.first_step, stage.end_step);
}

// What each stage reads, works on and hands on, from the last stage back
// (a gathered image keeps samples only for a later step within rows).
void choose_pixels(std::vector<Stage>& stages, const Program& program, Pixels source) {
  bool row_steps_after = false;
  for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
    const bool row_steps = has_row_steps(*it, program);
    it->writes = std::holds_alternative<ToImage>(it->end) && row_steps_after ? Pixels::samples : Pixels::levels;
    it->works_on = row_steps || it->writes == Pixels::samples ? Pixels::samples : Pixels::levels;
    row_steps_after = row_steps_after || row_steps;
  }
  for (Stage& stage : stages) {
    stage.reads = source;
    if (source == Pixels::samples) stage.works_on = Pixels::samples;
    source = stage.writes;
    if (ColumnSpan* span = std::get_if<ColumnSpan>(&stage.kind)) {
      const bool samples_after =
          has_row_steps(program, span->end + 1, stage.end_step) || stage.writes == Pixels::samples;
      span->works_on_after = samples_after ? Pixels::samples : Pixels::levels;
    }
  }
}

}  // namespace

Plan plan_program(const Program& program, size_t xs, size_t ys, uint64_t memory_limit, Pixels source) {
  Plan plan;
  Stage stage = start_stage(xs, ys, 0);
  for (size_t i = 0; i < program.steps.size() && !plan.failed_step; ++i) {
    const Step& step = program.steps[i];
    const Command& command = *step.command;
    if (command.works == Works::on_row_count) {
      const RowChange change = command.row_change(ys, step.arguments);
      if (!fits(xs, change.keep + change.add, memory_limit)) {
        plan.failed_step = i;
        plan.failure = command.out_of_memory;
        break;
      }
      // After a column span, rows are kept or added after its rows.
      ColumnSpan* span = std::get_if<ColumnSpan>(&stage.kind);
      std::vector<Segment>& segments = span ? span->after : stage.segments;
      keep_rows(segments, change.keep);
      if (change.add) segments.push_back({change.add, false, change.value, i + 1});
      ys = change.keep + change.add;
      stage.rows = ys;
    } else if (command.works == Works::on_whole_image) {
      // A transposition that opens a column span keeps the stage going; a
      // stage has one span, and a transposition after it gathers.
      if (command.in_span == InSpan::transposes && std::holds_alternative<ThroughSteps>(stage.kind)) {
        if (std::optional<ColumnSpan> span = column_span(program, i, xs, ys, memory_limit)) {
          xs = stage.out_xs = span->xs;
          i = span->end;
          stage.kind = std::move(*span);
          continue;
        }
      }
      // Whether the new image can be had is known only when it is allocated.
      const Shape shape = command.gather->shape({xs, ys});
      if (!describable(shape)) {
        plan.failed_step = i;
        plan.failure = command.out_of_memory;
        break;
      }
      stage.end_step = i;
      stage.end = ToImage{i, command.gather, shape};
      plan.stages.push_back(std::move(stage));
      xs = shape.xs;
      ys = shape.ys;
      stage = start_stage(xs, ys, i + 1);
    }
  }
  stage.end_step = plan.failed_step ? *plan.failed_step : program.steps.size();
  if (plan.failed_step) stage.end = ToNowhere{};
  plan.stages.push_back(std::move(stage));
  choose_pixels(plan.stages, program, source);
  plan.xs = xs;
  plan.ys = ys;
  return plan;
}

}  // namespace pixmill
