// How a program runs as a stream: cut into stages at the commands that need
// the whole image, each stage a list of row segments that see the same
// commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "program.h"

namespace pixmill {

// Consecutive output rows of a stage that come from the same place: the
// stage's source rows (from its top; after a streamed span, the span's
// rows), or rows that an "append" made, all of `value`. The within-row
// steps of the stage from `first_step` on apply to them; those before it
// ran before the rows existed.
struct Segment {
  size_t rows;
  bool from_source;
  int32_t value;
  size_t first_step;
};

// A step of a streamed span, on the image in its own orientation.
struct ColumnStep {
  enum Kind { per_sample, passes, column_change };
  Kind kind;
  size_t step;                 // its step of the program
  BlurPasses blur{0, 0};       // passes: the blur along the columns
  RowChange columns{0, 0, 0};  // column_change: the first `keep` columns stay, `add` of `value` follow
};

// Steps from one "flip" to the next that run on the image untransposed, as
// rows stream: the commands between the two work on samples alone, blur
// along the columns over a window of rows, or add or remove columns at the
// end of every row.
struct ColumnSpan {
  size_t begin = 0, end = 0;  // the steps of the two flips
  std::vector<ColumnStep> steps;
  size_t widest = 0;  // the widest the rows become within the span
  size_t xs = 0;      // their width after it
  size_t rows = 0;    // the rows that go through it
  // The stage's rows after the span: the span's rows (from its top), then
  // rows that an "append" after the span made.
  std::vector<Segment> after;
};

// The most rows the blurs of a streamed span may hold: the sum of
// passes × (2r + 1) over them. A span whose blurs need more is gathered.
constexpr uint64_t column_window_budget = 256;

struct Stage {
  size_t xs = 0;                   // the width of the stage's rows (before its span, if it has one)
  size_t source_rows = 0;          // rows of the stage's source
  size_t first_step = 0;           // the stage's steps: [first_step, end_step)
  size_t end_step = 0;             // the gather step, or where the program (or its run) ends
  std::vector<Segment> segments;   // the stage's output rows, top to bottom
  size_t rows = 0;                 // their number
  const Gather* gather = nullptr;  // the whole-image command that ends the stage, if any
  // A span that the stage streams; its steps before the span work on the
  // rows as they come (`segments`), those after it on the rows the span
  // gives and the rows added after it (`span->after`).
  std::optional<ColumnSpan> span;
  size_t out_xs = 0;       // the width of the rows the stage gives
  bool row_steps = false;  // some of the stage's steps work within rows
  // The gathered image holds 8-bit levels: no step after the gather works
  // within rows, so what follows only moves, adds or drops what the writer
  // will narrow anyway.
  bool narrowed = false;
};

struct Plan {
  std::vector<Stage> stages;
  size_t xs = 0, ys = 0;  // the image the last stage makes
  // The step that cannot run, with its report: its image would not fit in
  // memory. The stages end before it, and their result is not written.
  std::optional<size_t> failed_step;
  std::string failure;
};

// Plans `program` for an xs × ys source. An "append" that would make an
// image of more than max_side rows, or whose samples (4 bytes each) would
// exceed `memory_limit`, cannot run.
Plan plan_program(const Program& program, size_t xs, size_t ys, uint64_t memory_limit);

}  // namespace pixmill
