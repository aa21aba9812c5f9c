#include "arithmetic.h"

#include <algorithm>

#include "division.h"
#include "sample_scale.h"

namespace pixmill {

namespace {

// Applies `rule` to every sample; a plain loop the compiler vectorises.
template <typename Rule>
void for_each_sample(int32_t* s, size_t count, Rule rule) {
  for (size_t i = 0; i < count; ++i) s[i] = rule(s[i]);
}

// Wrapping arithmetic is done on the unsigned representation; converting
// back to int32_t is modular (defined since C++20).
inline uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t sample(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

void clip(int32_t* samples, size_t count) {
  for_each_sample(samples, count, [](int32_t s) { return std::clamp(s, int32_t{0}, white_sample); });
}

void threshold(int32_t* samples, size_t count, int32_t param) {
  for_each_sample(samples, count, [param](int32_t s) { return s < param ? 0 : white_sample; });
}

void mul(int32_t* samples, size_t count, int32_t param) {
  uint32_t factor = bits(param);
  for_each_sample(samples, count, [factor](int32_t s) { return sample(bits(s) * factor); });
}

void add(int32_t* samples, size_t count, int32_t param) {
  uint32_t addend = bits(param);
  for_each_sample(samples, count, [addend](int32_t s) { return sample(bits(s) + addend); });
}

void divide(int32_t* samples, size_t count, int32_t param) {
  if (param == 0) return;  // "/ 0" leaves the image as it is
  // The one quotient beyond 32 bits, INT32_MIN / -1, wraps to INT32_MIN.
  TruncatingDivider(param).divide_all(samples, samples, count);
}

void right_shift(int32_t* samples, size_t count, int32_t param) {
  unsigned k = bits(param) & 31u;
  // >> on a negative value is arithmetic in C++20.
  for_each_sample(samples, count, [k](int32_t s) { return s >> k; });
}

void left_shift(int32_t* samples, size_t count, int32_t param) {
  unsigned k = bits(param) & 31u;
  for_each_sample(samples, count, [k](int32_t s) { return sample(bits(s) << k); });
}

}  // namespace pixmill
