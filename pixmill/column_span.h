// A streamed span on a strip of columns: the rows of the stage go in from
// the top, and the span's steps run on the strip's samples in the image's
// own orientation, the blurs as passes along the columns. Columns never
// mix, so strips side by side run on different threads and give the same
// samples as the whole row would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "column_blur.h"
#include "plan.h"
#include "program.h"

namespace pixmill {

class SpanStrip {
 public:
  // Columns [x0, x1) of the span's widest rows, for a stage of `rows` rows.
  // Throws std::bad_alloc.
  SpanStrip(const ColumnSpan& span, const Program& program, size_t rows, size_t x0, size_t x1);

  // Takes the next `count` rows of xs samples (the rows before the span)
  // and writes the strip's columns of every row that comes out to `out`,
  // rows of out_xs samples, the first of them the row after the last that
  // came out before.
  void push_rows(const int32_t* rows, size_t xs, size_t count, int32_t* out, size_t out_xs);
  // The same, the rows that come out narrowed to 8-bit levels.
  void push_rows(const int32_t* rows, size_t xs, size_t count, uint8_t* out, size_t out_xs);

  // The rows that have come out after `pushed` rows went in.
  size_t emitted_after(size_t pushed) const;
  // The rows that have come out so far.
  size_t delivered() const { return delivered_; }

 private:
  // A step of the span on the strip; a blur with the row it writes.
  struct Part {
    const ColumnStep* step;
    std::vector<ColumnBlur> blur;  // one for passes, none otherwise
    std::vector<int32_t> out;
  };
  // Runs the span's steps from `part` on one row of the strip, in place.
  void run_from(size_t part, int32_t* row);
  void push_rows(const int32_t* rows, size_t xs, size_t count);
  // Where the next row that comes out goes in `out_`.
  int32_t* destination() const { return out_ + (delivered_ - first_out_) * out_xs_ + x0_; }
  // Whether the strip's columns all remain after the span, and the rows
  // that come out are samples.
  bool whole_in_output() const { return out_ && x0_ + width_ <= out_xs_; }
  void deliver(const int32_t* row);

  const Program& program_;
  size_t x0_, width_;
  std::vector<Part> parts_;
  std::vector<int32_t> row_;  // the row going in
  // Where the rows coming out go, during push_rows.
  int32_t* out_ = nullptr;
  uint8_t* levels_ = nullptr;
  size_t out_xs_ = 0, delivered_ = 0, first_out_ = 0;
};

}  // namespace pixmill
