// The box blur along the columns, streamed: rows go in from the top, one at
// a time, and each blurred row comes out as soon as the rows of its window
// are in. Sample for sample the same integer arithmetic as transposing,
// blurring the rows and transposing back: every sample divided by 2r + 1
// (truncating toward zero) before any sum, the first and last rows standing
// for the rows beyond the image's top and bottom, sums modulo 2^32. Only
// the quotients of the last 2r + 1 rows are held, and every loop runs along
// a row, so it vectorises across the row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "division.h"

namespace pixmill {

// One pass of radius r >= 1 over the `width` columns of an image of `ys`
// rows.
class ColumnPass {
 public:
  ColumnPass(size_t width, size_t ys, int32_t pixels);

  // Takes the next row (`width` samples) and blurs each row it completes,
  // in order: row k - r after row k, all the rest after the last row. Row
  // y is written to to(y), which may be the input row y, and then handed
  // to emit(row).
  template <typename To, typename Emit>
  void push(const int32_t* row, To&& to, Emit&& emit) {
    if (steady()) {
      int32_t* out = to(emitted_);
      take_and_emit(row, out);
      emit(static_cast<const int32_t*>(out));
    } else {
      take(row);
    }
    while (ready()) {
      int32_t* out = to(emitted_);
      emit_next(out);
      emit(static_cast<const int32_t*>(out));
    }
  }

  // The same with each row written to a row of the pass's own, valid until
  // the next push.
  template <typename Emit>
  void push(const int32_t* row, Emit&& emit) {
    push(
        row, [this](size_t) { return out_.data(); }, emit);
  }

  // The rows that have come out after `pushed` rows went in.
  size_t emitted_after(size_t pushed) const;

 private:
  uint32_t* slot(size_t row) { return ring_.data() + (row % window_) * width_; }
  // Whether the next row completes the window of a row in the column's
  // steady middle: the row r above it, whose window's first row, 2r above,
  // is still held and was not stood in for by row 0.
  bool steady() const { return emitted_ >= r_ && emitted_ > 0 && emitted_ + r_ == pushed_; }
  // Stores the quotients of the next row.
  void take(const int32_t* row);
  // The same in the steady middle, blurring the row it completes into `out`.
  void take_and_emit(const int32_t* row, int32_t* out);
  // Whether the window of the next row to come out is in.
  bool ready() const;
  // Blurs the next row into `out`.
  void emit_next(int32_t* out);

  size_t width_, ys_;
  uint64_t r_, window_;  // window_ = 2r + 1
  TruncatingDivider divide_;
  std::vector<uint32_t> ring_;  // quotients of min(2r + 1, ys) rows
  std::vector<uint32_t> sum_;   // the running sum of the next row's window, less its last row
  std::vector<int32_t> out_;
  size_t pushed_ = 0, emitted_ = 0;
};

// `passes` passes of radius `pixels`, one after the other, each over the
// rows the one before emits; fewer than one pass, or a radius below 1,
// passes the rows through.
class ColumnBlur {
 public:
  ColumnBlur(size_t width, size_t ys, int32_t passes, int32_t pixels);

  // Takes the next row; writes each row that comes out of the last pass to
  // to(y) (which may be the input row y) and hands it to emit(row).
  template <typename To, typename Emit>
  void push(const int32_t* row, To&& to, Emit&& emit) {
    push_into(0, row, to, emit);
  }

  size_t emitted_after(size_t pushed) const;

 private:
  template <typename To, typename Emit>
  void push_into(size_t pass, const int32_t* row, To& to, Emit& emit) {
    if (passes_.empty()) {
      int32_t* out = to(passed_);
      if (out != row) std::copy(row, row + width_, out);
      ++passed_;
      emit(static_cast<const int32_t*>(out));
    } else if (pass + 1 == passes_.size()) {
      passes_[pass].push(row, to, emit);
    } else {
      passes_[pass].push(row, [&](const int32_t* out) { push_into(pass + 1, out, to, emit); });
    }
  }

  size_t width_;
  size_t passed_ = 0;  // rows passed through when there is no pass

  std::vector<ColumnPass> passes_;
};

// The blur along the columns of a whole image of xs × ys samples, in place:
// what a transposition, `passes` passes of the row blur and a
// transposition back make of it.
void blur_columns(int32_t* image, size_t xs, size_t ys, int32_t passes, int32_t pixels);

}  // namespace pixmill
