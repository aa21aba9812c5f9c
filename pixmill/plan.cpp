#include "plan.h"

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

Stage start_stage(size_t xs, size_t ys, size_t first_step) {
  Stage stage;
  stage.xs = xs;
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

bool has_row_steps(const Stage& stage, const Program& program) {
  for (size_t i = stage.first_step; i < stage.end_step; ++i) {
    if (program.steps[i].command->works == Works::within_rows) return true;
  }
  return false;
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
      keep_rows(stage.segments, change.keep);
      if (change.add) stage.segments.push_back({change.add, false, change.value, i + 1});
      ys = change.keep + change.add;
      stage.rows = ys;
    } else if (command.works == Works::on_whole_image) {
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
