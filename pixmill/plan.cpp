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
// it can stream: that step is a flip too, and every step between them can
// run in the image's own orientation, with blurs within the window budget
// and images and windows that fit in memory. The image before the span has
// xs columns and ys rows.
std::optional<ColumnSpan> streamed_span(const Program& program, size_t begin, size_t xs, size_t ys,
                                        uint64_t memory_limit) {
  const std::vector<Step>& steps = program.steps;
  size_t end = begin + 1;
  while (end < steps.size() && steps[end].command->works != Works::on_whole_image) ++end;
  if (end == steps.size() || !steps[end].command->gather->transposes) return std::nullopt;
  ColumnSpan span;
  span.begin = begin;
  span.end = end;
  span.widest = span.xs = xs;
  span.rows = ys;
  span.after.push_back({ys, true, 0, end + 1});
  uint64_t window = 0, held = 0;  // rows of window; rows the passes hold
  for (size_t i = begin + 1; i < end; ++i) {
    const Command& command = *steps[i].command;
    switch (command.transposed) {
      case Transposed::needs_gather:
        return std::nullopt;
      case Transposed::per_sample:
        span.steps.push_back({ColumnStep::per_sample, i});
        break;
      case Transposed::column_passes: {
        const BlurPasses blur = command.blur_passes(steps[i].arguments);
        if (blur.passes < 1 || blur.radius < 1) break;  // changes nothing
        const uint64_t rows = 2 * uint64_t(blur.radius) + 1;
        window += uint64_t(blur.passes) * rows;
        if (window > column_window_budget) return std::nullopt;
        // Each pass holds the quotients of its window's rows (no more than
        // the image has), a running sum and a row it writes.
        held += uint64_t(blur.passes) * (std::min<uint64_t>(rows, ys) + 2);
        span.steps.push_back({ColumnStep::passes, i, blur});
        break;
      }
      case Transposed::column_change: {
        // Transposed, the image has span.xs rows of ys samples.
        const RowChange change = command.row_change(span.xs, steps[i].arguments);
        if (!fits(ys, change.keep + change.add, memory_limit)) return std::nullopt;
        span.steps.push_back({ColumnStep::column_change, i, {0, 0}, change});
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
  stage.xs = xs;
  stage.source_rows = ys;
  stage.first_step = first_step;
  stage.segments.push_back({ys, true, 0, first_step});
  stage.rows = ys;
  return stage;
}

}  // namespace

Plan plan_program(const Program& program, size_t xs, size_t ys, uint64_t memory_limit) {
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
      // After a streamed span, rows are kept or added after its rows.
      std::vector<Segment>& segments = stage.span ? stage.span->after : stage.segments;
      keep_rows(segments, change.keep);
      if (change.add) segments.push_back({change.add, false, change.value, i + 1});
      ys = change.keep + change.add;
      stage.rows = ys;
    } else if (command.works == Works::on_whole_image && !stage.span &&
               (stage.span = streamed_span(program, i, xs, ys, memory_limit))) {
      xs = stage.span->xs;
      i = stage.span->end;
    } else if (command.works == Works::on_whole_image) {
      size_t new_xs = 0, new_ys = 0;
      // Whether the new image can be had is known only when it is allocated.
      command.gather->size(xs, ys, new_xs, new_ys);
      stage.end_step = i;
      stage.gather = command.gather;
      stage.out_xs = xs;
      plan.stages.push_back(std::move(stage));
      xs = new_xs;
      ys = new_ys;
      stage = start_stage(xs, ys, i + 1);
    }
  }
  stage.end_step = plan.failed_step ? *plan.failed_step : program.steps.size();
  stage.out_xs = xs;
  plan.stages.push_back(std::move(stage));
  // From the last stage back: whether a step within rows follows.
  bool row_steps_after = false;
  for (auto it = plan.stages.rbegin(); it != plan.stages.rend(); ++it) {
    for (size_t i = it->first_step; i < it->end_step; ++i) {
      it->row_steps = it->row_steps || program.steps[i].command->works == Works::within_rows;
    }
    it->row_steps = it->row_steps || it->span;
    it->narrowed = it->gather && !row_steps_after;
    row_steps_after = row_steps_after || it->row_steps;
  }
  plan.xs = xs;
  plan.ys = ys;
  return plan;
}

}  // namespace pixmill
