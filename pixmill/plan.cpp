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
      keep_rows(stage.segments, change.keep);
      if (change.add) stage.segments.push_back({change.add, false, change.value, i + 1});
      ys = change.keep + change.add;
      stage.rows = ys;
    } else if (command.works == Works::on_whole_image) {
      size_t new_xs = 0, new_ys = 0;
      // Whether the new image can be had is known only when it is allocated.
      command.gather->size(xs, ys, new_xs, new_ys);
      stage.end_step = i;
      stage.gather = command.gather;
      plan.stages.push_back(std::move(stage));
      xs = new_xs;
      ys = new_ys;
      stage = start_stage(xs, ys, i + 1);
    }
  }
  stage.end_step = plan.failed_step ? *plan.failed_step : program.steps.size();
  plan.stages.push_back(std::move(stage));
  // From the last stage back: whether a step within rows follows.
  bool row_steps_after = false;
  for (auto it = plan.stages.rbegin(); it != plan.stages.rend(); ++it) {
    for (size_t i = it->first_step; i < it->end_step; ++i) {
      it->row_steps = it->row_steps || program.steps[i].command->works == Works::within_rows;
    }
    it->narrowed = it->gather && !row_steps_after;
    row_steps_after = row_steps_after || it->row_steps;
  }
  plan.xs = xs;
  plan.ys = ys;
  return plan;
}

}  // namespace pixmill
