// How a program runs as a stream: cut into stages at the commands that need
// the whole image, each stage a list of row segments that see the same
// commands, with what each stage reads, works on and hands on. A span
// "flip" … "flip" whose commands can all run on the image in its own
// orientation stays within its stage, streamed along the columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "program.h"

namespace pixmill {

// What rows hold: 8-bit grey levels, or 32-bit samples.
enum class Pixels { levels, samples };

// Consecutive output rows of a stage that come from the same place: the
// stage's source rows (from its top; after a column span, the span's rows),
// or rows that an "append" made, all of `value`. The within-row steps of
// the stage from `first_step` on apply to them; those before it ran before
// the rows existed.
struct Segment {
  size_t rows;
  bool from_source;
  int32_t value;
  size_t first_step;
};

// A step of a column span, on the image in its own orientation:
// a command that changes each sample by itself (InSpan::per_sample);
struct SampleStep {
  size_t step;  // its step of the program
};
// passes of the blur along the columns (InSpan::column_passes);
struct ColumnPasses {
  BlurPasses blur;
};
// columns kept and added at the end of every row (InSpan::column_change):
// the first `keep` columns stay, `add` of `value` follow.
struct ColumnChange {
  RowChange columns;
};
using ColumnStep = std::variant<SampleStep, ColumnPasses, ColumnChange>;

// Steps from one "flip" to the next that run on the image untransposed, as
// rows stream: the commands between the two work on samples alone, blur
// along the columns over a window of rows, or add or remove columns at the
// end of every row. The stage's steps before the span run on its rows as
// they come (Stage::segments), those after it on the rows the span gives
// and the rows added after it (`after`).
struct ColumnSpan {
  size_t begin = 0, end = 0;  // the steps of the two flips
  std::vector<ColumnStep> steps;
  size_t widest = 0;  // the widest the rows become within the span
  size_t xs = 0;      // their width after it
  size_t rows = 0;    // the rows that go through it
  // The stage's rows after the span: the span's rows (from its top, the
  // segment `from_source`), then rows that an "append" after the span made.
  std::vector<Segment> after;
  // What the rows after the span hold: samples when a step after it works
  // within rows or the stage writes samples; else levels, narrowed as they
  // leave the span.
  Pixels works_on_after = Pixels::samples;
};

// The most rows the blurs of a column span may hold: the sum of passes ×
// (2r + 1) over them. A span whose blurs need more is gathered.
constexpr uint64_t column_window_budget = 256;

// What a stage's rows go through between its source and its end: its steps
// in bands, or, among them, a column span.
struct ThroughSteps {};
using StageKind = std::variant<ThroughSteps, ColumnSpan>;

// Where a stage's rows go.
// The run's output (the last stage of a plan that can run to its end).
struct ToOutput {};
// A new image of shape `shape`, gathered by the whole-image command of step
// `step`, which the next stage reads.
struct ToImage {
  size_t step;
  const Gather* gather;
  Shape shape;
};
// Nowhere: the step after the stage cannot run (Plan::failed_step), so its
// rows are worked on only for the failures of the steps before.
struct ToNowhere {};
using StageEnd = std::variant<ToOutput, ToImage, ToNowhere>;

struct Stage {
  size_t xs = 0;                  // the width of the stage's rows (before its span, if it has one)
  size_t out_xs = 0;              // the width of the rows it hands on
  size_t source_rows = 0;         // rows of the stage's source
  size_t first_step = 0;          // the stage's steps: [first_step, end_step)
  size_t end_step = 0;            // the gather step, or where the program (or its run) ends
  std::vector<Segment> segments;  // the stage's rows (into its span, if it has one), top to bottom
  size_t rows = 0;                // the rows it hands on
  StageKind kind = ThroughSteps{};
  StageEnd end = ToOutput{};
  // What the stage's source holds: the first source's pixels, or what the
  // stage before gathered.
  Pixels reads = Pixels::levels;
  // What its bands hold while its steps run: samples when a step works
  // within rows (a column span does), or the source or the gathered image
  // holds samples; levels when the stage only moves, adds or drops rows.
  Pixels works_on = Pixels::levels;
  // What it hands on: levels to the output; to a gathered image, samples
  // when a later step works within rows, else levels (what follows only
  // moves, adds or drops what the writer will narrow anyway).
  Pixels writes = Pixels::levels;
};

struct Plan {
  std::vector<Stage> stages;
  size_t xs = 0, ys = 0;  // the image the last stage makes
  // The step that cannot run, with its report: its image would not fit in
  // memory. The stages end before it, and their result is not written.
  std::optional<size_t> failed_step;
  std::string failure;
};

// Plans `program` for an xs × ys source whose rows hold `source` pixels. An
// "append" that would make an image of more than max_side rows, or whose
// samples (4 bytes each) would exceed `memory_limit`, cannot run; nor can a
// whole-image command whose image would have a side over max_side.
Plan plan_program(const Program& program, size_t xs, size_t ys, uint64_t memory_limit, Pixels source = Pixels::levels);

}  // namespace pixmill
