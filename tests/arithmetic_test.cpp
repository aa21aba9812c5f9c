#include "arithmetic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "command_table.h"
#include "division.h"
#include "image_helpers.h"
#include "reference_run.h"

namespace pixmill {
namespace {

constexpr int32_t W = 16777215;
constexpr int32_t MIN = INT32_MIN;
constexpr int32_t MAX = INT32_MAX;

// One line of the command language on one sample.
int32_t run_line(const std::string& line, int32_t sample) {
  WorkingImage w = make_image({{sample}});
  run_commands(w, line + "\n");
  return w.image[0];
}

struct Case {
  const char* line;
  int32_t in;
  int32_t out;
};

TEST(Arithmetic, RowsOnExtremeSamples) {
  const Case cases[] = {
      {"clip", -1, 0},
      {"clip", MIN, 0},
      {"clip", 0, 0},
      {"clip", W, W},
      {"clip", 1 << 24, W},
      {"clip", MAX, W},
      {"clip now 5", -7, 0},
      {"threshold 8421504", 127 * 65793, 0},  // 128 × 65793
      {"threshold 8421504", 128 * 65793, W},
      {"threshold 8421504", 255 * 65793, W},
      {"threshold 0", 0, W},
      {"threshold 0", -1, 0},
      {"threshold -2147483648", MIN, W},
      {"threshold", 5, W},
      {"* 2", W, 2 * W},
      {"* 2", 128 * 65793, 256 * 65793},
      {"* 256", W, -256},
      {"* -1", MIN, MIN},
      {"* 0", MAX, 0},
      {"* 65536", 65536, 0},
      {"+ 2147483647", W, static_cast<int32_t>(0x80FFFFFEu)},
      {"+ -16777216", W, -1},
      {"+ 1", MAX, MIN},
      {"+ -1", MIN, MAX},
      {"/ 2", -3, -1},
      {"/ 2", 3, 1},
      {"/ -1", W, -W},
      {"/ -1", MIN, MIN},
      {"/ -2147483648", MIN, 1},
      {"/ -2147483648", MAX, 0},
      {"/ 3", -7, -2},
      {"/ 7", MAX, MAX / 7},
      {"/ -7", MIN, MIN / -7},
      {"/ 0", 12345, 12345},
      {"/ x", 12345, 12345},
      {"/ 1", MIN, MIN},
      {">> 1", -3, -2},
      {">> 0", -3, -3},
      {">> 32", W, W},
      {">> 33", W, W >> 1},
      {">> 31", W, 0},
      {">> 31", -5, -1},
      {">> -1", MIN, -1},
      {">> 1", -1, -1},
      {"<< 8", W, -256},
      {"<< -1", W, MIN},
      {"<< 31", 1, MIN},
      {"<< 32", 5, 5},
      {"<< 33", 5, 10},
      {"<< 1", MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(run_line(c.line, c.in), c.out) << c.line << " on " << c.in;
}

TEST(Arithmetic, DivisionMatchesTheCpuForManyPairs) {
  WorkingImage zero = make_image({{MIN, -1, 0, 7, MAX}});
  divide(zero.image.data(), zero.image.size(), 0);  // a no-op, not a failure
  EXPECT_EQ(rows_of(zero), (std::vector<std::vector<int32_t>>{{MIN, -1, 0, 7, MAX}}));
  // The multiply-based quotient against the hardware division.
  const int32_t samples[] = {0, 1, -1, 2, 3, -3, 7, 100, W, -W, MAX, MIN + 1, MAX - 1, 65793, 123456789, -987654321};
  const int32_t divisors[] = {1, 2, 3, -3, 5, 7, 10, 255, 65793, 1 << 16, (1 << 16) + 1, W, MAX, MIN + 1, -2, MIN};
  for (int32_t d : divisors) {
    for (int32_t s : samples) {
      WorkingImage w = make_image({{s}});
      divide(w.image.data(), 1, d);
      EXPECT_EQ(w.image[0], s / d) << s << " / " << d;
    }
  }
}

TEST(Arithmetic, MultiplyingDividerIsExactForEveryDivisorSize) {
  // Divisors of every bit length up to 2^32 - 1 (the blur's widest window),
  // against 64-bit hardware division.
  std::vector<int64_t> divisors;
  for (int bits = 1; bits <= 32; ++bits) {
    const int64_t top = (int64_t{1} << bits) - 1;
    for (int64_t d : {top, top - 1, (top >> 1) + 1, (top >> 1) + 2}) {
      if (d >= 1 && d < (int64_t{1} << 32)) divisors.push_back(d), divisors.push_back(-d);
    }
  }
  uint32_t state = 7;
  std::vector<int32_t> samples = {0, 1, -1, MIN, MAX, MIN + 1, W, -W};
  for (int i = 0; i < 200; ++i) samples.push_back(static_cast<int32_t>(state = state * 1664525u + 1013904223u));
  for (int64_t d : divisors) {
    const TruncatingDivider divide(d);
    for (int32_t s : samples) {
      int64_t expected = int64_t{s} / d;
      if (expected == int64_t{1} << 31) expected = MIN;  // INT32_MIN / -1 wraps
      ASSERT_EQ(divide(s), expected) << s << " / " << d;
    }
  }
}

TEST(Arithmetic, OperatorNamesAreWholeNames) {
  for (const char* line : {"*3", "+10", ">>>", ">", "<", "**", "Clip", "CLIP", "clip,", "clipx"}) {
    EXPECT_EQ(run_line(line + std::string(" 1"), 77), 77) << line;
  }
}

}  // namespace
}  // namespace pixmill
