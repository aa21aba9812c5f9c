#include "unfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace pixmill {
namespace {

// Every filter on every pixel size PNG has, over rows of one pixel to many
// and random bytes (so every wrap-around and every Paeth tie occurs), each
// row between guard bytes that must stay untouched.
TEST(Unfilter, EveryFilterAndPixelSizeMatchesTheReference) {
  std::mt19937 random(7);
  constexpr uint8_t guard = 0xA5;
  for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
    for (size_t pixels : {1, 2, 3, 5, 16, 17, 255, 1000}) {
      const size_t n = pixels * bpp;
      for (uint8_t filter = 0; filter <= 4; ++filter) {
        for (int trial = 0; trial < 8; ++trial) {
          std::vector<uint8_t> previous(n), row(n + 16, guard);
          // Small values as well as any: ties of the Paeth distances.
          const unsigned range = trial % 2 ? 4 : 256;
          for (uint8_t& b : previous) b = static_cast<uint8_t>(random() % range);
          for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(random() % range);
          std::vector<uint8_t> expected = row;
          ASSERT_TRUE(unfilter_row_reference(filter, expected.data(), previous.data(), n, bpp));
          ASSERT_TRUE(unfilter_row(filter, row.data(), previous.data(), n, bpp));
          ASSERT_EQ(row, expected) << "filter " << int{filter} << ", " << bpp << " bytes a pixel, " << pixels
                                   << " pixels";
        }
      }
    }
  }
}

// Rows unfiltered together (runs of Average side by side among the other
// filters) as the reference does them one after the other; a bad filter
// byte stops them there, the rows before it done.
TEST(Unfilter, RowsTogetherMatchTheReferenceRowByRow) {
  std::mt19937 random(11);
  for (size_t bpp : {1, 2, 3, 4, 8}) {
    for (size_t pixels : {1, 2, 7, 300}) {
      const size_t n = pixels * bpp, stride = n + 1;
      for (int trial = 0; trial < 40; ++trial) {
        const size_t count = 1 + random() % 9;
        std::vector<uint8_t> previous(n), rows(stride * count);
        for (uint8_t& b : previous) b = static_cast<uint8_t>(random());
        for (uint8_t& b : rows) b = static_cast<uint8_t>(random());
        // Mostly Average, so that pairs and odd runs of it occur.
        for (size_t r = 0; r < count; ++r) rows[r * stride] = static_cast<uint8_t>(random() % 2 ? 3 : random() % 5);
        const bool bad = trial % 5 == 4;
        const size_t bad_row = random() % count;
        if (bad) rows[bad_row * stride] = 5;
        std::vector<uint8_t> expected = rows;
        const uint8_t* above = previous.data();
        for (size_t r = 0; r < (bad ? bad_row : count); ++r) {
          uint8_t* row = expected.data() + r * stride;
          ASSERT_TRUE(unfilter_row_reference(row[0], row + 1, above, n, bpp));
          above = row + 1;
        }
        EXPECT_EQ(unfilter_rows(rows.data(), stride, count, previous.data(), n, bpp), !bad);
        const size_t compared = (bad ? bad_row : count) * stride;
        EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + static_cast<long>(compared), expected.begin()))
            << bpp << " bytes a pixel, " << pixels << " pixels, trial " << trial;
      }
    }
  }
}

TEST(Unfilter, RefusesFilterBytesAboveFourAndLeavesTheRow) {
  std::vector<uint8_t> row = {1, 2, 3}, previous = {4, 5, 6};
  for (uint8_t filter : {5, 9, 255}) {
    EXPECT_FALSE(unfilter_row(filter, row.data(), previous.data(), row.size(), 1));
    EXPECT_FALSE(unfilter_row_reference(filter, row.data(), previous.data(), row.size(), 1));
    EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3}));
  }
}

}  // namespace
}  // namespace pixmill
