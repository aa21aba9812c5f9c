#include "blur.h"

#include <algorithm>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "division.h"
#include "failure.h"
#include "messages.h"
#include "vector_clones.h"

namespace pixmill {

namespace {

// p[i] = q[0] + … + q[i] modulo 2^32, in place. A sum over a row is a chain
// of additions; four at a time, the chain is one vector addition per four
// samples (each vector summed within itself by two shifted additions).
void prefix_sums(uint32_t* p, size_t n) {
  size_t i = 0;
  uint32_t sum = 0;
#if defined(__SSE2__)
  __m128i carry = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi32(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    carry = _mm_shuffle_epi32(v, 0xFF);
  }
  if (i) sum = p[i - 1];
#endif
  for (; i < n; ++i) p[i] = sum += p[i];
}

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

// One pass over one row, using `scratch` (xs values) for the quotients and
// then their prefix sums, so that any radius costs O(xs). Returns whether
// any sample changed.
PIXMILL_VECTOR_CLONES bool blur_row(int32_t* row, int32_t* scratch, int64_t xs, int64_t r,
                                    const TruncatingDivider& divide) {
  const size_t n = static_cast<size_t>(xs);
  divide.divide_all(row, scratch, n);
  uint32_t* p = reinterpret_cast<uint32_t*>(scratch);  // same object, unsigned view
  const uint32_t q0 = p[0], ql = p[n - 1];
  prefix_sums(p, n);
  return write_window_sums(row, p, q0, ql, xs, r) != 0;
}

// Runs up to `passes` passes over each row, one row at a time: rows never
// mix, so a row takes all its passes while it is in cache; and a pass that
// changes none of a row's samples changes none under any further pass, so
// the row's remaining passes are skipped.
void blur_rows(int32_t* rows, size_t xs, size_t count, int64_t passes, int32_t pixels) {
  if (passes <= 0 || pixels <= 0) return;
  std::unique_ptr<int32_t[]> scratch(new (std::nothrow) int32_t[xs]);
  if (!scratch) throw Failure(messages::out_of_memory_blurring);
  const int64_t r = pixels;
  const TruncatingDivider divide(2 * r + 1);
  const int64_t width = static_cast<int64_t>(xs);
  for (size_t y = 0; y < count; ++y) {
    for (int64_t pass = 0; pass < passes; ++pass) {
      if (!blur_row(rows + y * xs, scratch.get(), width, r, divide)) break;
    }
  }
}

}  // namespace

void blurbox(int32_t* rows, size_t xs, size_t count, int32_t pixels) { blur_rows(rows, xs, count, 1, pixels); }

void gaussian(int32_t* rows, size_t xs, size_t count, int32_t passes, int32_t pixels) {
  blur_rows(rows, xs, count, passes, pixels);
}

}  // namespace pixmill
