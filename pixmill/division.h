// Signed division of 32-bit samples by a fixed divisor, truncating toward
// zero, done as a multiplication: an integer division per sample would
// dominate "/" and the box blur.
//
// The magnitude |s| ≤ 2^31 is divided by |d| (1 ≤ |d| < 2^32) with the
// round-up method for unsigned 32-bit numerators (Granlund and Montgomery,
// "Division by invariant integers using multiplication", figure 4.1): with
// l = ceil(log2 |d|) and m = floor(2^32 (2^l − |d|) / |d|) + 1,
//   t = (m × n) >> 32,  n / |d| = (t + ((n − t) >> min(l, 1))) >> max(l − 1, 0),
// exact for every 32-bit n. One widening multiply, which vectorises.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pixmill {

class TruncatingDivider {
 public:
  // `divisor` must not be 0; |divisor| < 2^32.
  explicit TruncatingDivider(int64_t divisor) : sign_(divisor < 0 ? ~0u : 0u) {
    const uint64_t d = static_cast<uint64_t>(divisor < 0 ? -divisor : divisor);
    const unsigned l = d > 1 ? static_cast<unsigned>(std::bit_width(d - 1)) : 0;  // ceil(log2 d)
    magic_ = static_cast<uint32_t>(((uint64_t{1} << 32) * ((uint64_t{1} << l) - d)) / d + 1);
    shift1_ = l < 1 ? l : 1;
    shift2_ = l > 1 ? l - 1 : 0;
  }

  // s / divisor truncated toward zero. The one quotient beyond 32 bits,
  // INT32_MIN / -1, wraps to INT32_MIN.
  // Signs are handled with masks (all ones for negative), not branches or
  // comparisons, which keeps the vectorised loop short.
  int32_t operator()(int32_t s) const {
    const uint32_t u = static_cast<uint32_t>(s);
    const uint32_t m = 0u - (u >> 31);
    const uint32_t n = (u ^ m) - m;  // |s|; 2^31 for INT32_MIN
    const uint32_t t = static_cast<uint32_t>((uint64_t{magic_} * n) >> 32);
    const uint32_t q = (t + ((n - t) >> shift1_)) >> shift2_;
    const uint32_t negate = m ^ sign_;
    return static_cast<int32_t>((q ^ negate) - negate);
  }

  // out[i] = in[i] / divisor for n samples (in and out may be the same).
  // Works on a copy of the divider: stores to the samples could otherwise
  // alias its members, and the loop would not vectorise.
  void divide_all(const int32_t* in, int32_t* out, size_t n) const {
    const TruncatingDivider d = *this;
    for (size_t i = 0; i < n; ++i) out[i] = d(in[i]);
  }

 private:
  uint32_t sign_;  // all ones for a negative divisor
  uint32_t magic_;
  unsigned shift1_, shift2_;
};

}  // namespace pixmill
