#include "arithmetic.h"

#include <algorithm>

#include "division.h"

namespace pixmill {
namespace {

// Applies `rule` to every sample; a plain loop the compiler vectorises.
template <typename Rule>
void for_each_sample(WorkingImage& working, Rule rule) {
  int32_t* s = working.image.data();
  size_t count = working.image.size();
  for (size_t i = 0; i < count; ++i) s[i] = rule(s[i]);
}

// Wrapping arithmetic is done on the unsigned representation; converting
// back to int32_t is modular (defined since C++20).
inline uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t sample(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

void clip(WorkingImage& working) {
  for_each_sample(working, [](int32_t s) { return std::clamp(s, int32_t{0}, white_sample); });
}

void threshold(WorkingImage& working, int32_t param) {
  for_each_sample(working, [param](int32_t s) { return s < param ? 0 : white_sample; });
}

void mul(WorkingImage& working, int32_t param) {
  uint32_t factor = bits(param);
  for_each_sample(working, [factor](int32_t s) { return sample(bits(s) * factor); });
}

void add(WorkingImage& working, int32_t param) {
  uint32_t addend = bits(param);
  for_each_sample(working, [addend](int32_t s) { return sample(bits(s) + addend); });
}

void divide(WorkingImage& working, int32_t param) {
  if (param == 0) return;  // "/ 0" is a no-op, not a failure
  // The one quotient beyond 32 bits, INT32_MIN / -1, wraps to INT32_MIN.
  TruncatingDivider(param).divide_all(working.image.data(), working.image.data(), working.image.size());
}

void right_shift(WorkingImage& working, int32_t param) {
  unsigned k = bits(param) & 31u;
  // >> on a negative value is arithmetic in C++20.
  for_each_sample(working, [k](int32_t s) { return s >> k; });
}

void left_shift(WorkingImage& working, int32_t param) {
  unsigned k = bits(param) & 31u;
  for_each_sample(working, [k](int32_t s) { return sample(bits(s) << k); });
}

}  // namespace pixmill
