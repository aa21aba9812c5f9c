#include "blur.h"

#include <algorithm>
#include <memory>
#include <new>

#include "division.h"
#include "failure.h"

namespace {

// One pass over one row, using `quotients` (xs values) as scratch. Any radius
// costs O(xs): the first window's sum is formed from the end samples' counts,
// then each column adds the entering quotient and drops the leaving one.
// Returns whether any sample changed.
bool blur_row(int32_t* row, int64_t* quotients, size_t xs, int64_t r, const TruncatingDivider& divide) {
  for (size_t x = 0; x < xs; ++x) quotients[x] = divide(row[x]);
  const int64_t last = static_cast<int64_t>(xs) - 1;

  // Window of column 0: columns -r … r, clamped to the row.
  int64_t inside = std::min(r, last);
  int64_t val = (r + 1) * quotients[0] + (r - inside) * quotients[last];
  for (int64_t j = 1; j <= inside; ++j) val += quotients[j];

  bool changed = row[0] != val;
  row[0] = static_cast<int32_t>(val);
  for (int64_t x = 1; x <= last; ++x) {
    val += quotients[std::min(x + r, last)] - quotients[std::max(x - r - 1, int64_t{0})];
    changed |= row[x] != val;
    row[x] = static_cast<int32_t>(val);
  }
  return changed;
}

// Runs up to `passes` passes over each row; a row that a pass leaves as it
// was stays so under every further pass, so its remaining passes are skipped.
void blur_rows(WorkingImage& working, int64_t passes, int32_t pixels) {
  if (passes <= 0 || pixels <= 0) return;
  std::unique_ptr<int64_t[]> quotients(new (std::nothrow) int64_t[working.xs]);
  if (!quotients) throw Failure("Out of memory when box blurring.\n");
  const int64_t r = pixels;
  const TruncatingDivider divide(2 * r + 1);
  for (size_t y = 0; y < working.ys; ++y) {
    int32_t* row = working.row(y);
    for (int64_t pass = 0; pass < passes; ++pass) {
      if (!blur_row(row, quotients.get(), working.xs, r, divide)) break;
    }
  }
}

}  // namespace

void blurbox(WorkingImage& working, int32_t pixels) { blur_rows(working, 1, pixels); }

void gaussian(WorkingImage& working, int32_t count, int32_t pixels) { blur_rows(working, count, pixels); }
