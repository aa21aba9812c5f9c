#include "blur.h"

#include <algorithm>
#include <memory>
#include <new>

#include "division.h"
#include "failure.h"
#include "messages.h"

namespace pixmill {

namespace {

// Rows blurred together: their prefix sums are independent chains of
// additions, which the processor overlaps.
constexpr size_t group = 4;

// More passes than this run row by row (see blur_rows).
constexpr int64_t many_passes = 16;

// Writes the window sums of one row from the prefix sums p of its quotients
// (p[i] = q[0] + … + q[i], modulo 2^32) and its end quotients q0 and ql:
// the window of column x is columns x - r … x + r, those below 0 standing
// for column 0 and those past the end for the last one. The loop is split
// where the window's ends cross the row's ends, so that each part is a
// plain loop the compiler vectorises. Sums are formed modulo 2^32; the true
// window sum fits in 32 bits (every quotient is below 2^30 in magnitude,
// d ≥ 3), so the result is exact. Returns the OR of old ^ new samples.
uint32_t write_window_sums(int32_t* row, const uint32_t* p, uint32_t q0, uint32_t ql, int64_t xs, int64_t r) {
  const int64_t last = xs - 1;
  const int64_t a = std::min(xs, r + 1);           // first x whose window starts inside the row
  const int64_t b = std::max<int64_t>(0, xs - r);  // first x whose window ends past the row
  const uint32_t ur = static_cast<uint32_t>(r), ulast = static_cast<uint32_t>(last);
  uint32_t changed = 0;
  auto put = [&](int64_t x, uint32_t sum) {
    changed |= static_cast<uint32_t>(row[x]) ^ sum;
    row[x] = static_cast<int32_t>(sum);
  };
  // The columns beyond the ends add `low` × q0 + `high` × ql, where low =
  // r - x and high = x + r - last count them; `ends` follows that term from
  // column to column by addition.
  auto ends = [&](int64_t x) {
    const uint32_t ux = static_cast<uint32_t>(x);
    return (x < r ? (ur - ux) * q0 : 0u) + (x + r > last ? (ux + ur - ulast) * ql : 0u);
  };
  const int64_t low_only = std::min(a, b);
  int64_t x = 0;
  for (uint32_t e = ends(x); x < low_only; ++x, e -= q0) put(x, e + p[x + r]);
  for (uint32_t e = ends(x); x < a; ++x, e += ql - q0) put(x, e + p[last]);
  for (; x < b; ++x) put(x, p[x + r] - p[x - r - 1]);
  for (uint32_t e = ends(x); x < xs; ++x, e += ql) put(x, e + p[last] - p[x - r - 1]);
  return changed;
}

// One pass over N rows, using `scratch` (N × xs values) for the quotients and
// then their prefix sums, so that any radius costs O(xs). Returns whether any
// sample changed.
template <size_t N>
bool blur_pass(int32_t* const* rows, int32_t* scratch, int64_t xs, int64_t r, const TruncatingDivider& divide) {
  const size_t n = static_cast<size_t>(xs);
  uint32_t* p[N];
  uint32_t q0[N], ql[N], sum[N];
  for (size_t k = 0; k < N; ++k) {
    int32_t* q = scratch + k * n;
    divide.divide_all(rows[k], q, n);
    p[k] = reinterpret_cast<uint32_t*>(q);  // same object, unsigned view
    q0[k] = p[k][0];
    ql[k] = p[k][n - 1];
    sum[k] = 0;
  }
  for (size_t x = 0; x < n; ++x)
    for (size_t k = 0; k < N; ++k) p[k][x] = sum[k] += p[k][x];
  uint32_t changed = 0;
  for (size_t k = 0; k < N; ++k) changed |= write_window_sums(rows[k], p[k], q0[k], ql[k], xs, r);
  return changed != 0;
}

// Runs up to `passes` passes over the rows, a group at a time. Rows never mix,
// so each group may take all its passes at once while it is in cache; and a
// pass that changes none of a group's rows changes none under any further
// pass, so the group's remaining passes are skipped.
template <size_t N>
void blur_group(int32_t* const* rows, int32_t* scratch, int64_t xs, int64_t passes, int64_t r,
                const TruncatingDivider& divide) {
  for (int64_t pass = 0; pass < passes; ++pass) {
    if (!blur_pass<N>(rows, scratch, xs, r, divide)) break;
  }
}

void blur_rows(int32_t* rows, size_t xs, size_t count, int64_t passes, int32_t pixels) {
  if (passes <= 0 || pixels <= 0) return;
  std::unique_ptr<int32_t[]> scratch(new (std::nothrow) int32_t[group * xs]);
  if (!scratch) throw Failure(messages::out_of_memory_blurring);
  const int64_t r = pixels;
  const TruncatingDivider divide(2 * r + 1);
  const int64_t width = static_cast<int64_t>(xs);
  // Many passes: each row by itself, so that one stops at its own fixed
  // point, not at the last of its group's.
  const bool by_row = passes > many_passes;
  size_t y = 0;
  for (; !by_row && y + group <= count; y += group) {
    int32_t* group_rows[group];
    for (size_t k = 0; k < group; ++k) group_rows[k] = rows + (y + k) * xs;
    blur_group<group>(group_rows, scratch.get(), width, passes, r, divide);
  }
  for (; y < count; ++y) {
    int32_t* row = rows + y * xs;
    blur_group<1>(&row, scratch.get(), width, passes, r, divide);
  }
}

}  // namespace

void blurbox(int32_t* rows, size_t xs, size_t count, int32_t pixels) { blur_rows(rows, xs, count, 1, pixels); }

void gaussian(int32_t* rows, size_t xs, size_t count, int32_t passes, int32_t pixels) {
  blur_rows(rows, xs, count, passes, pixels);
}

}  // namespace pixmill
