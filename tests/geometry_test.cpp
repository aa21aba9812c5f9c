#include "geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "command_table.h"
#include "image_helpers.h"
#include "plan.h"
#include "reference_run.h"

namespace pixmill {
namespace {

using Rows = std::vector<std::vector<int32_t>>;

Rows run(const Rows& start, const std::vector<std::string>& lines) {
  WorkingImage w = make_image(start);
  for (std::string line : lines) {
    run_commands(w, line + "\n");
    EXPECT_EQ(w.image.size(), w.xs * w.ys);
  }
  return rows_of(w);
}

constexpr int32_t W = 16777215;
const Rows three_by_two = {{1, 2, 3}, {4, 5, 6}};
const Rows four_rows = {{1}, {2}, {3}, {4}};

struct Case {
  const char* name;
  Rows start;
  std::vector<std::string> lines;
  Rows expected;
};

TEST(Geometry, Rows) {
  const Case cases[] = {
      {"flip transposes", three_by_two, {"flip"}, {{1, 4}, {2, 5}, {3, 6}}},
      {"flip twice", three_by_two, {"flip", "flip"}, three_by_two},
      {"flip ignores text", three_by_two, {"flip 7 8"}, {{1, 4}, {2, 5}, {3, 6}}},
      {"flip one row", {{1, 2, 3, 4}}, {"flip"}, {{1}, {2}, {3}, {4}}},
      {"clockwise", three_by_two, {"flip", "mirror"}, {{4, 1}, {5, 2}, {6, 3}}},
      {"counter-clockwise", three_by_two, {"mirror", "flip"}, {{3, 6}, {2, 5}, {1, 4}}},
      {"mirror odd", {{1, 2, 3}}, {"mirror"}, {{3, 2, 1}}},
      {"mirror even", {{1, 2, 3, 4}}, {"mirror 1"}, {{4, 3, 2, 1}}},
      {"mirror column", four_rows, {"mirror"}, four_rows},
      {"mirror twice", three_by_two, {"mirror", "mirror"}, three_by_two},
      {"append white", three_by_two, {"append 2 16777215"}, {{1, 2, 3}, {4, 5, 6}, {W, W, W}, {W, W, W}}},
      {"append no value", three_by_two, {"append 2"}, {{1, 2, 3}, {4, 5, 6}, {0, 0, 0}, {0, 0, 0}}},
      {"append 255", {{9}}, {"append 1 255"}, {{9}, {255}}},
      {"append 0", three_by_two, {"append 0 5"}, three_by_two},
      {"append negative", three_by_two, {"append -3 5"}, three_by_two},
      {"append min", three_by_two, {"append -2147483648 5"}, three_by_two},
      {"detract 1", four_rows, {"detract 1"}, {{1}, {2}, {3}}},
      {"detract 3", four_rows, {"detract 3"}, {{1}}},
      {"detract all", four_rows, {"detract 4"}, four_rows},
      {"detract more", four_rows, {"detract 5"}, four_rows},
      {"detract 0", four_rows, {"detract 0"}, four_rows},
      {"detract negative", four_rows, {"detract -2"}, four_rows},
      {"detract min", four_rows, {"detract -2147483648"}, four_rows},
      {"detract max", four_rows, {"detract 2147483647"}, four_rows},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.start, c.lines), c.expected) << c.name;
}

TEST(Geometry, FlipOfImagesLargerThanATile) {
  Rows start(70, std::vector<int32_t>(130));
  for (size_t y = 0; y < 70; ++y)
    for (size_t x = 0; x < 130; ++x) start[y][x] = static_cast<int32_t>(y * 1000 + x);
  Rows flipped = run(start, {"flip"});
  ASSERT_EQ(flipped.size(), 130u);
  for (size_t x = 0; x < 130; ++x)
    for (size_t y = 0; y < 70; ++y) ASSERT_EQ(flipped[x][y], start[y][x]);
}

TEST(Geometry, AppendBeyondTheSizeLimitsFails) {
  // 2 + 2147483645 rows are the most an image may have.
  for (const auto& [line, fails] :
       {std::pair{"append 2147483645 0\n", false}, {"append 2147483646 0\n", true}, {"append 2147483647 0\n", true}}) {
    const Plan plan = plan_program(program_of(line), 3, 2, UINT64_MAX);
    EXPECT_EQ(plan.failed_step.has_value(), fails) << line;
    if (fails) {
      EXPECT_EQ(plan.failure, "Out of memory when appending lines to the image.\n");
    }
  }
}

}  // namespace
}  // namespace pixmill
