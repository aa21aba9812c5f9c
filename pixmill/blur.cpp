#include "blur.h"

#include <algorithm>
#include <memory>
#include <new>

#include "division.h"
#include "failure.h"

namespace {

// Rows blurred together: their running sums are independent chains of
// additions, which the processor overlaps.
constexpr size_t group = 4;

// One pass over N rows, using `scratch` (N × xs values) for the quotients.
// Any radius costs O(xs): the first window's sum is formed from the end
// samples' counts, then each column adds the entering quotient and drops the
// leaving one, columns beyond the row's ends standing for its end samples.
// Every quotient is below 2^30 in magnitude (d ≥ 3) and every window sum
// below 2^31, so the sums fit in 32 bits. Returns whether any sample changed.
template <size_t N>
bool blur_pass(int32_t* const* rows, int32_t* scratch, int64_t xs, int64_t r, const TruncatingDivider& divide) {
  const int64_t last = xs - 1;
  int32_t* q[N];
  int32_t first[N], end[N], val[N];
  int32_t changed = 0;
  for (size_t k = 0; k < N; ++k) {
    q[k] = scratch + static_cast<int64_t>(k) * xs;
    divide.divide_all(rows[k], q[k], static_cast<size_t>(xs));
    first[k] = q[k][0];
    end[k] = q[k][last];
    // Window of column 0: columns -r … r.
    const int64_t inside = std::min(r, last);
    int64_t sum = (r + 1) * int64_t{first[k]} + (r - inside) * int64_t{end[k]};
    for (int64_t j = 1; j <= inside; ++j) sum += q[k][j];
    val[k] = static_cast<int32_t>(sum);
    changed |= rows[k][0] ^ val[k];
    rows[k][0] = val[k];
  }

  // Column x gains column x + r and loses column x - r - 1; the loop is split
  // where those lie beyond the row, so that no step needs clamping.
  const int64_t a = std::min(last + 1, r + 1);           // first x that loses a real column
  const int64_t b = std::max<int64_t>(1, last - r + 1);  // first x that gains past the end
  int64_t x = 1;
  auto step = [&](size_t k, int32_t gain, int32_t loss) {
    val[k] += gain - loss;
    changed |= rows[k][x] ^ val[k];
    rows[k][x] = val[k];
  };
  for (; x < std::min(a, b); ++x)
    for (size_t k = 0; k < N; ++k) step(k, q[k][x + r], first[k]);
  for (; x < a; ++x)
    for (size_t k = 0; k < N; ++k) step(k, end[k], first[k]);
  for (; x < b; ++x)
    for (size_t k = 0; k < N; ++k) step(k, q[k][x + r], q[k][x - r - 1]);
  for (; x <= last; ++x)
    for (size_t k = 0; k < N; ++k) step(k, end[k], q[k][x - r - 1]);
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

void blur_rows(WorkingImage& working, int64_t passes, int32_t pixels) {
  if (passes <= 0 || pixels <= 0) return;
  const int64_t xs = static_cast<int64_t>(working.xs);
  std::unique_ptr<int32_t[]> scratch(new (std::nothrow) int32_t[group * working.xs]);
  if (!scratch) throw Failure("Out of memory when box blurring.\n");
  const int64_t r = pixels;
  const TruncatingDivider divide(2 * r + 1);
  size_t y = 0;
  for (; y + group <= working.ys; y += group) {
    int32_t* rows[group];
    for (size_t k = 0; k < group; ++k) rows[k] = working.row(y + k);
    blur_group<group>(rows, scratch.get(), xs, passes, r, divide);
  }
  for (; y < working.ys; ++y) {
    int32_t* row = working.row(y);
    blur_group<1>(&row, scratch.get(), xs, passes, r, divide);
  }
}

}  // namespace

void blurbox(WorkingImage& working, int32_t pixels) { blur_rows(working, 1, pixels); }

void gaussian(WorkingImage& working, int32_t count, int32_t pixels) { blur_rows(working, count, pixels); }
