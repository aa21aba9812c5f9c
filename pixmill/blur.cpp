#include "blur.h"

#include <algorithm>
#include <memory>
#include <new>

#include "division.h"
#include "failure.h"

namespace {

// One pass over one row, using `quotients` (xs values) as scratch. Any radius
// costs O(xs): the first window's sum is formed from the end samples' counts,
// then each column adds the entering quotient and drops the leaving one,
// where columns beyond the row's ends stand for its end samples.
// Every quotient is below 2^30 in magnitude (d ≥ 3) and a window sum below
// 2^31, so the sums fit in 32 bits. Returns whether any sample changed.
bool blur_row(int32_t* row, int32_t* quotients, int64_t xs, int64_t r, const TruncatingDivider& divide) {
  for (int64_t x = 0; x < xs; ++x) quotients[x] = divide(row[x]);
  const int64_t last = xs - 1;
  const int32_t first_q = quotients[0], last_q = quotients[last];

  // Window of column 0: columns -r … r.
  const int64_t inside = std::min(r, last);
  int64_t sum = (r + 1) * int64_t{first_q} + (r - inside) * int64_t{last_q};
  for (int64_t j = 1; j <= inside; ++j) sum += quotients[j];
  int32_t val = static_cast<int32_t>(sum);

  // Column x gains column x + r and loses column x - r - 1; the loop is split
  // where those lie beyond the row, so that no step needs clamping.
  int32_t changed = row[0] ^ val;
  row[0] = val;
  const int64_t a = std::min(last + 1, r + 1);           // first x that loses a real column
  const int64_t b = std::max<int64_t>(1, last - r + 1);  // first x that gains past the end
  int64_t x = 1;
  for (; x < std::min(a, b); ++x) {
    val += quotients[x + r] - first_q;
    changed |= row[x] ^ val;
    row[x] = val;
  }
  for (; x < a; ++x) {
    val += last_q - first_q;
    changed |= row[x] ^ val;
    row[x] = val;
  }
  for (; x < b; ++x) {
    val += quotients[x + r] - quotients[x - r - 1];
    changed |= row[x] ^ val;
    row[x] = val;
  }
  for (; x <= last; ++x) {
    val += last_q - quotients[x - r - 1];
    changed |= row[x] ^ val;
    row[x] = val;
  }
  return changed != 0;
}

// Runs up to `passes` passes over each row; a row that a pass leaves as it
// was stays so under every further pass, so its remaining passes are skipped.
void blur_rows(WorkingImage& working, int64_t passes, int32_t pixels) {
  if (passes <= 0 || pixels <= 0) return;
  std::unique_ptr<int32_t[]> quotients(new (std::nothrow) int32_t[working.xs]);
  if (!quotients) throw Failure("Out of memory when box blurring.\n");
  const int64_t r = pixels;
  const TruncatingDivider divide(2 * r + 1);
  const int64_t xs = static_cast<int64_t>(working.xs);
  for (size_t y = 0; y < working.ys; ++y) {
    int32_t* row = working.row(y);
    for (int64_t pass = 0; pass < passes; ++pass) {
      if (!blur_row(row, quotients.get(), xs, r, divide)) break;
    }
  }
}

}  // namespace

void blurbox(WorkingImage& working, int32_t pixels) { blur_rows(working, 1, pixels); }

void gaussian(WorkingImage& working, int32_t count, int32_t pixels) { blur_rows(working, count, pixels); }
