// The blur along the columns against what a transposition, the row blur
// and a transposition back make, on every small shape.
#include "column_blur.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "blur_reference.h"
#include "image_helpers.h"
#include "reference_run.h"

namespace pixmill {
namespace {

using Rows = std::vector<std::vector<int32_t>>;

// Each column blurred by the reference, as a row.
Rows reference_columns(const Rows& rows, int32_t passes, int32_t r) {
  Rows out = rows;
  for (size_t x = 0; x < rows[0].size(); ++x) {
    std::vector<int32_t> column;
    for (const auto& row : rows) column.push_back(row[x]);
    column = reference_passes(column, passes, r);
    for (size_t y = 0; y < rows.size(); ++y) out[y][x] = column[y];
  }
  return out;
}

Rows random_rows(size_t xs, size_t ys, uint32_t& state) {
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  Rows rows(ys, std::vector<int32_t>(xs));
  for (auto& row : rows)
    for (int32_t& s : row) {
      const uint32_t kind = next() % 8;
      s = kind == 0   ? INT32_MIN
          : kind == 1 ? INT32_MAX
          : kind < 4  ? static_cast<int32_t>(next())
                      : static_cast<int32_t>(next() >> 8) - 65536;
    }
  return rows;
}

Rows blurred(const Rows& rows, int32_t passes, int32_t r) {
  WorkingImage w = make_image(rows);
  blur_columns(w.image.data(), w.xs, w.ys, passes, r);
  return rows_of(w);
}

// Every height up to past twice the largest window, one column and several,
// radii below and far above the image's height, one pass and many.
TEST(ColumnBlur, MatchesTheReferenceOnEverySmallShape) {
  uint32_t state = 99;
  for (size_t xs : {1u, 2u, 3u, 9u}) {
    for (size_t ys = 1; ys <= 26; ++ys) {
      const Rows rows = random_rows(xs, ys, state);
      for (int32_t r : {1, 2, 3, 5, 12, 40}) {
        for (int32_t passes : {1, 2, 3, 7}) {
          ASSERT_EQ(blurred(rows, passes, r), reference_columns(rows, passes, r))
              << xs << "x" << ys << " r=" << r << " passes=" << passes;
        }
      }
    }
  }
}

// The same as the commands themselves between two transpositions.
TEST(ColumnBlur, MatchesFlipBlurFlip) {
  uint32_t state = 5;
  for (const auto& [xs, ys] : {std::pair<size_t, size_t>{1, 1}, {1, 17}, {17, 1}, {6, 11}, {33, 40}}) {
    const Rows rows = random_rows(xs, ys, state);
    for (const auto& [passes, r] : {std::pair{1, 1}, {3, 5}, {2, 30}, {12, 2}}) {
      WorkingImage w = make_image(rows);
      run_commands(w, "flip\ngaussian " + std::to_string(passes) + " " + std::to_string(r) + "\nflip\n");
      ASSERT_EQ(blurred(rows, passes, r), rows_of(w)) << xs << "x" << ys << " gaussian " << passes << " " << r;
    }
  }
}

TEST(ColumnBlur, NoPassOrNoRadiusChangesNothing) {
  uint32_t state = 3;
  const Rows rows = random_rows(4, 6, state);
  for (const auto& [passes, r] : {std::pair{0, 3}, {-2, 3}, {3, 0}, {3, -1}, {1, INT32_MIN}}) {
    EXPECT_EQ(blurred(rows, passes, r), rows) << passes << " " << r;
  }
}

// Rows come out as soon as their windows are in, and all by the last row.
TEST(ColumnBlur, EmitsEachRowWhenItsWindowIsIn) {
  for (size_t ys : {1u, 4u, 9u, 30u}) {
    for (const auto& [passes, r] : {std::pair{1, 1}, {3, 2}, {2, 7}}) {
      ColumnBlur blur(2, ys, passes, r);
      std::vector<int32_t> row(2, 100), out(2);
      size_t emitted = 0;
      for (size_t y = 0; y < ys; ++y) {
        blur.push(
            row.data(),
            [&](size_t at) {
              EXPECT_EQ(at, emitted);
              return out.data();
            },
            [&](const int32_t*) { ++emitted; });
        ASSERT_EQ(emitted, blur.emitted_after(y + 1)) << ys << " " << passes << " " << r << " after row " << y;
        const size_t lag = static_cast<size_t>(passes * r);
        ASSERT_EQ(emitted, y + 1 == ys ? ys : (y + 1 > lag ? y + 1 - lag : 0));
      }
    }
  }
}

}  // namespace
}  // namespace pixmill
