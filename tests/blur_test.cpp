#include "blur.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "blur_reference.h"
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
// over the whole 32-bit range, six rows at a time.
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

// Random rows, radii and pass counts, against the reference: widths where
// a vector step of the prefix sums ends inside the row and where it does
// not, radii past the row's length.
TEST(Blur, RandomRowsMatchTheReference) {
  uint32_t state = 777;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 400; ++trial) {
    const size_t xs = 1 + next() % 70, ys = 1 + next() % 3;
    const int32_t r = static_cast<int32_t>(1 + next() % (next() % 2 ? 8 : 90));
    const int32_t passes = static_cast<int32_t>(1 + next() % 4);
    std::vector<Row> rows(ys, Row(xs));
    for (Row& row : rows)
      for (int32_t& s : row) s = static_cast<int32_t>(next() % 3 ? next() >> 7 : next());
    WorkingImage w = make_image(rows);
    gaussian(w.image.data(), w.xs, w.ys, passes, r);
    const std::vector<Row> got = rows_of(w);
    for (size_t y = 0; y < ys; ++y) {
      ASSERT_EQ(got[y], reference_passes(rows[y], passes, r)) << "xs=" << xs << " r=" << r << " passes=" << passes;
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
