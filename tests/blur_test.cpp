#include "blur.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "command_table.h"
#include "image_helpers.h"
#include "reference_run.h"

namespace pixmill {
namespace {

using Row = std::vector<int32_t>;

Row run(const Row& start, const std::string& line) {
  WorkingImage w = make_image({start});
  run_commands(w, line + "\n");
  return rows_of(w)[0];
}

// The pass exactly as described: a temporary line of xs + 2r quotients and a
// running sum. Only usable for small radii; the reference for the fast one.
Row reference_pass(const Row& row, int64_t r) {
  if (r <= 0) return row;
  const int64_t d = 2 * r + 1;
  std::vector<int64_t> templine;
  for (int64_t i = 0; i < r; ++i) templine.push_back(row.front() / d);
  for (int32_t s : row) templine.push_back(s / d);
  for (int64_t i = 0; i < r; ++i) templine.push_back(row.back() / d);
  int64_t val = 0;
  for (int64_t i = 0; i < 2 * r; ++i) val += templine[static_cast<size_t>(i)];
  Row out(row.size());
  for (size_t x = 0; x < row.size(); ++x) {
    val += templine[x + static_cast<size_t>(2 * r)];
    out[x] = static_cast<int32_t>(val);
    val -= templine[x];
  }
  return out;
}

struct Case {
  Row start;
  const char* line;
  Row expected;
};

TEST(Blur, WorkedExamples) {
  const Case cases[] = {
      {{0, 0, 9, 0, 0}, "blurbox 1", {0, 3, 3, 3, 0}},
      {{3, 6, 9}, "blurbox 1", {4, 6, 8}},
      {{2, 2, 2}, "blurbox 1", {0, 0, 0}},
      {{-7, -7, -7}, "blurbox 1", {-6, -6, -6}},
      {{11, 22, 33}, "blurbox 5", {20, 22, 24}},
      {{10}, "blurbox 1", {9}},
      {{16777215, 16777215}, "blurbox 1", {16777215, 16777215}},
      {{16777215, 16777215}, "blurbox 5", {16777211, 16777211}},
      {{0, 0, 0, 30, 0, 0, 0}, "gaussian 2 1", {0, 3, 6, 9, 6, 3, 0}},
      {{0, 0, 0, 30, 0, 0, 0}, "blurbox 1", {0, 0, 10, 10, 10, 0, 0}},
      {{0, 0, 0, 30, 0, 0, 0}, "blurbox 1 5", {0, 0, 10, 10, 10, 0, 0}},
      {{5, 6, 7}, "blurbox 0", {5, 6, 7}},
      {{5, 6, 7}, "blurbox", {5, 6, 7}},
      {{5, 6, 7}, "blurbox -3", {5, 6, 7}},
      {{5, 6, 7}, "blurbox -2147483648", {5, 6, 7}},
      {{5, 6, 70}, "gaussian 0 5", {5, 6, 70}},
      {{5, 6, 70}, "gaussian -2 5", {5, 6, 70}},
      {{5, 6, 70}, "gaussian", {5, 6, 70}},
      {{5, 6, 70}, "gaussian 3", {5, 6, 70}},
      {{5, 6, 70}, "gaussian 3 -1", {5, 6, 70}},
      {{INT32_MIN, INT32_MAX, INT32_MIN}, "blurbox 1", {-715827882, -715827882, -715827882}},
      {{INT32_MIN, 5, INT32_MAX}, "blurbox 2147483647", {0, 0, 0}},
      {{INT32_MIN, INT32_MIN}, "blurbox 1073741823", {-2147483647, -2147483647}},
      {{1000, 2000, 3000}, "blurbox 2147483647", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.start, c.line), c.expected) << c.line;
}

TEST(Blur, MatchesTheTemporaryLineFormulation) {
  const Row rows[] = {
      {0, 0, 9, 0, 0},
      {16777215, 0, 16777215, 123456, -5, 8421504, 7, 7, 7, 99},
      {INT32_MIN, INT32_MAX, -1, 1, INT32_MIN, 0, INT32_MAX},
      {42},
  };
  for (const Row& row : rows) {
    for (int64_t r : {1, 2, 3, 4, 5, 9, 10, 11, 40}) {
      Row once = reference_pass(row, r);
      EXPECT_EQ(run(row, "blurbox " + std::to_string(r)), once) << "r=" << r;
      EXPECT_EQ(run(row, "gaussian 3 " + std::to_string(r)), reference_pass(reference_pass(once, r), r)) << "r=" << r;
    }
  }
}

// Every way the window can overlap the row's ends, on rows of random samples
// over the whole 32-bit range, six rows at a time (a group of four blurred
// together and two alone).
TEST(Blur, MatchesTheReferenceForEveryWidthAndRadius) {
  uint32_t state = 12345;
  auto next = [&] { return static_cast<int32_t>(state = state * 1664525u + 1013904223u); };
  for (size_t xs = 1; xs <= 34; ++xs) {
    std::vector<Row> rows(6, Row(xs));
    for (Row& row : rows)
      for (int32_t& s : row) s = next();
    for (int32_t r : {1, 2, 3, 7, 16, 17, 33, 34, 50}) {
      for (int passes : {1, 2}) {
        WorkingImage w = make_image(rows);
        gaussian(w.image.data(), w.xs, w.ys, passes, r);
        const std::vector<Row> got = rows_of(w);
        for (size_t y = 0; y < rows.size(); ++y) {
          Row expected = reference_pass(rows[y], r);
          if (passes == 2) expected = reference_pass(expected, r);
          ASSERT_EQ(got[y], expected) << "xs=" << xs << " r=" << r << " passes=" << passes << " y=" << y;
        }
      }
    }
  }
}

TEST(Blur, RowsStayApart) {
  WorkingImage w = make_image({{0, 0, 0}, {0, 300, 0}});
  blurbox(w.image.data(), w.xs, w.ys, 1);
  EXPECT_EQ(rows_of(w), (std::vector<Row>{{0, 0, 0}, {100, 100, 100}}));
}

TEST(Blur, HugeCountEndsWhenPassesStopChangingAnything) {
  Row row = {0, 16777215, 0, 8421504, 16777215, 0, 123, 65793};
  Row expected = row;
  int passes = 0;
  for (Row next = reference_pass(expected, 1); next != expected; next = reference_pass(expected, 1)) {
    expected = next;
    ++passes;
  }
  ASSERT_LT(passes, 1000000);
  EXPECT_EQ(run(row, "gaussian 2147483647 1"), expected);
}

}  // namespace
}  // namespace pixmill
