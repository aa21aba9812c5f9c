#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "image_helpers.h"
#include "png_reader.h"
#include "sample_scale.h"
#include "support.h"
#include "whole_image.h"

namespace pixmill {
namespace {

WorkerPool pool(2);

TEST(Writer, NarrowsToBits16To23) {
  const std::pair<int32_t, uint8_t> cases[] = {
      {0, 0},       {65535, 0}, {65536, 1},          {128 * 65793, 128}, {16777215, 255},
      {1 << 24, 0}, {-1, 255},  {-(65536 + 1), 254}, {INT32_MIN, 0},     {INT32_MAX, 255},
  };
  for (auto [sample, byte] : cases) {
    uint8_t out = 7;
    narrow(&sample, &out, 1);
    EXPECT_EQ(out, byte) << sample;
  }
}

TEST(Writer, WritesGreyWithGammaOneOnly) {
  TempDir dir;
  WorkingImage w = make_image({{0, 65793, 16777215}, {-1, 1 << 24, 128 * 65793}});
  write_png(w, (dir / "out.png").c_str(), pool);
  DecodedPng png = decode_file(dir / "out.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
  EXPECT_EQ(png.gama, 100000u);
  EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "gAMA", "IDAT", "IEND"}));
  EXPECT_EQ(png.pixels, (std::vector<uint8_t>{0, 1, 255, 255, 0, 128}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});  // no temporary left behind
}

TEST(Writer, RoundTripKeepsLevels) {
  TempDir dir;
  std::vector<int32_t> row;
  for (int v = 0; v < 256; ++v) row.push_back(v * 65793);
  WorkingImage w = make_image({row});
  write_png(w, (dir / "out.png").c_str(), pool);
  for (bool force : {false, true}) {
    ReadOptions options;
    options.force_gamma_1 = force;
    WorkingImage back = read_png((dir / "out.png").c_str(), options);
    EXPECT_EQ(rows_of(back), rows_of(w));
  }
}

TEST(Writer, ReplacesAnExistingFileKeepingItsModeAndFollowsLinks) {
  TempDir dir;
  write_file(dir / "target.png", std::string("old contents"));
  chmod((dir / "target.png").c_str(), 0640);
  ASSERT_EQ(symlink("target.png", (dir / "link.png").c_str()), 0);
  WorkingImage w = make_image({{16777215}});
  write_png(w, (dir / "link.png").c_str(), pool);
  struct stat info;
  ASSERT_EQ(lstat((dir / "link.png").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat((dir / "target.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(decode_file(dir / "target.png").pixels, std::vector<uint8_t>{255});
}

TEST(Writer, MissingDirectoryIsUnableToOpen) {
  TempDir dir;
  const std::string path = dir / "no/such/dir/out.png";
  WorkingImage w = make_image({{0}});
  EXPECT_EQ(failure_line([&] { write_png(w, path.c_str(), pool); }), "Unable to open file " + path + ".\n");
}

}  // namespace
}  // namespace pixmill
