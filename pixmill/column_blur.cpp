#include "column_blur.h"

#include <algorithm>
#include <cstring>

#include "vector_clones.h"

namespace pixmill {

namespace {

// q[x] = row[x] / d for the row's samples.
PIXMILL_VECTOR_CLONES void divide_row(const int32_t* row, uint32_t* q, size_t n, const TruncatingDivider& divide) {
  divide.divide_all(row, reinterpret_cast<int32_t*>(q), n);
}

// The window of one row is complete with its last row's quotients `enter`:
// out = sum + enter, and the sum drops the window's first row, `leave`.
PIXMILL_VECTOR_CLONES void emit_row(uint32_t* sum, const uint32_t* enter, const uint32_t* leave, int32_t* out,
                                    size_t n) {
  for (size_t x = 0; x < n; ++x) {
    const uint32_t total = sum[x] + enter[x];
    out[x] = static_cast<int32_t>(total);
    sum[x] = total - leave[x];
  }
}

// Both at once, for the steady middle of the column: the new row's
// quotients go to `slot` and complete the window of the row r above.
PIXMILL_VECTOR_CLONES void take_and_emit_row(const int32_t* row, uint32_t* slot, uint32_t* sum, const uint32_t* leave,
                                             int32_t* out, size_t n, const TruncatingDivider& divide) {
  const TruncatingDivider d = divide;  // a copy: stores could otherwise alias it
  for (size_t x = 0; x < n; ++x) {
    const uint32_t q = static_cast<uint32_t>(d(row[x]));
    slot[x] = q;
    const uint32_t total = sum[x] + q;
    out[x] = static_cast<int32_t>(total);
    sum[x] = total - leave[x];
  }
}

// sum += times × q, modulo 2^32.
PIXMILL_VECTOR_CLONES void add_times(uint32_t* sum, const uint32_t* q, uint32_t times, size_t n) {
  for (size_t x = 0; x < n; ++x) sum[x] += times * q[x];
}

}  // namespace

ColumnPass::ColumnPass(size_t width, size_t ys, int32_t pixels)
    : width_(width),
      ys_(ys),
      r_(static_cast<uint64_t>(pixels)),
      window_(2 * r_ + 1),
      divide_(static_cast<int64_t>(window_)),
      ring_(std::min<uint64_t>(window_, ys) * width),
      sum_(width),
      out_(width) {}

void ColumnPass::take(const int32_t* row) {
  divide_row(row, slot(pushed_), width_, divide_);
  ++pushed_;
}

void ColumnPass::take_and_emit(const int32_t* row, int32_t* out) {
  const size_t k = pushed_++;
  take_and_emit_row(row, slot(k), sum_.data(), slot(k - 2 * r_), out, width_, divide_);
  ++emitted_;
}

bool ColumnPass::ready() const {
  return emitted_ < ys_ && pushed_ > 0 && std::min<uint64_t>(emitted_ + r_, ys_ - 1) <= pushed_ - 1;
}

void ColumnPass::emit_next(int32_t* out) {
  const size_t y = emitted_, last = ys_ - 1;
  if (y == 0) {
    // The sum of the first window less its last row: rows -r … r - 1, those
    // above the image standing for row 0 and those below it for the last.
    std::fill(sum_.begin(), sum_.end(), 0u);
    add_times(sum_.data(), slot(0), static_cast<uint32_t>(r_), width_);
    const size_t inside = std::min<uint64_t>(r_, ys_);
    for (size_t j = 0; j < inside; ++j) add_times(sum_.data(), slot(j), 1, width_);
    if (r_ > ys_) add_times(sum_.data(), slot(last), static_cast<uint32_t>(r_ - ys_), width_);
  }
  const uint32_t* enter = slot(std::min<uint64_t>(y + r_, last));
  const uint32_t* leave = slot(y >= r_ ? y - r_ : 0);
  emit_row(sum_.data(), enter, leave, out, width_);
  ++emitted_;
}

size_t ColumnPass::emitted_after(size_t pushed) const {
  if (pushed >= ys_) return ys_;
  return pushed > r_ ? pushed - r_ : 0;
}

ColumnBlur::ColumnBlur(size_t width, size_t ys, int32_t passes, int32_t pixels) : width_(width) {
  if (pixels < 1 || passes < 1) return;
  passes_.reserve(static_cast<size_t>(passes));
  for (int32_t p = 0; p < passes; ++p) passes_.emplace_back(width, ys, pixels);
}

size_t ColumnBlur::emitted_after(size_t pushed) const {
  for (const ColumnPass& pass : passes_) pushed = pass.emitted_after(pushed);
  return pushed;
}

void blur_columns(int32_t* image, size_t xs, size_t ys, int32_t passes, int32_t pixels) {
  ColumnBlur blur(xs, ys, passes, pixels);
  // A row comes out only after it went in: it takes its input's place.
  for (size_t y = 0; y < ys; ++y) {
    blur.push(
        image + y * xs, [&](size_t row) { return image + row * xs; }, [](const int32_t*) {});
  }
}

}  // namespace pixmill
