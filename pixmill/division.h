// Signed division of 32-bit samples by a fixed divisor, truncating toward
// zero, as a multiplication: an integer division per sample would dominate
// "/" and the box blur.
//
// For |s| ≤ 2^31 and 2 ≤ |d| < 2^33, floor(|s| / |d|) equals
// (|s| × ceil(2^64 / |d|)) >> 64: the product overshoots |s| / |d| by less
// than |s| / 2^64 ≤ 2^-33, less than the 1 / |d| that separates a non-integer
// quotient from the next integer.
#pragma once

#include <cstdint>

class TruncatingDivider {
 public:
  // `divisor` must not be 0; |divisor| < 2^33.
  explicit TruncatingDivider(int64_t divisor)
      : negative_(divisor < 0),
        magnitude_(static_cast<uint64_t>(divisor < 0 ? -divisor : divisor)),
        magic_(magnitude_ > 1 ? ~uint64_t{0} / magnitude_ + 1 : 0) {}

  // s / divisor truncated toward zero, as a 64-bit value (|result| ≤ 2^31).
  int64_t operator()(int32_t s) const {
    uint64_t u = s < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{s}) : static_cast<uint64_t>(s);
    uint64_t q = magnitude_ == 1 ? u : static_cast<uint64_t>((static_cast<wide>(u) * magic_) >> 64);
    int64_t signed_q = static_cast<int64_t>(q);
    return (s < 0) != negative_ ? -signed_q : signed_q;
  }

 private:
  __extension__ typedef unsigned __int128 wide;
  bool negative_;
  uint64_t magnitude_;
  uint64_t magic_;
};
