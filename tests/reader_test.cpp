#include "reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "failure.h"
#include "support.h"

using namespace pixmill;

namespace {

std::vector<int32_t> read_samples(const PngPicture& picture, bool force_gamma_1 = false, size_t* xs = nullptr,
                                  size_t* ys = nullptr) {
  TempDir dir;
  write_file(dir / "in.png", encode_png(picture));
  ReadOptions options;
  options.force_gamma_1 = force_gamma_1;
  WorkingImage w = read_png((dir / "in.png").c_str(), options);
  if (xs) *xs = w.xs;
  if (ys) *ys = w.ys;
  return std::vector<int32_t>(w.image.data(), w.image.data() + w.image.size());
}

std::vector<int32_t> samples_of(const std::vector<int>& levels) {
  std::vector<int32_t> s;
  for (int v : levels) s.push_back(v * 65793);
  return s;
}

PngPicture all_levels(std::optional<double> gamma) {
  std::vector<uint8_t> row;
  for (int v = 0; v < 256; ++v) row.push_back(static_cast<uint8_t>(v));
  return grey8({row}, gamma);
}

TEST(Reader, GammaRule) {
  std::vector<int> linear, darkened;
  for (int v = 0; v < 256; ++v) {
    linear.push_back(v);
    darkened.push_back(static_cast<int>(std::floor(255 * std::pow(v / 255.0, 1 / 0.454545) + 0.5)));
  }
  EXPECT_EQ(darkened[128], 56);
  struct Case {
    const char* name;
    std::optional<double> gamma;
    bool force;
    const std::vector<int>& levels;
  } cases[] = {
      {"no gAMA", std::nullopt, false, darkened},
      {"no gAMA, -f", std::nullopt, true, darkened},
      {"gAMA 1.0", 1.0, false, linear},
      {"gAMA 1.0, -f", 1.0, true, linear},
      {"gAMA 0.45455", 0.45455, false, darkened},
      {"gAMA 0.45455, -f", 0.45455, true, linear},
  };
  for (const auto& c : cases) EXPECT_EQ(read_samples(all_levels(c.gamma), c.force), samples_of(c.levels)) << c.name;
}

TEST(Reader, EveryColourTypeGivesOneGreyLevel) {
  PngPicture grey1;
  grey1.width = 8;
  grey1.bit_depth = 1;
  grey1.rows = {{0xA5}};  // 10100101
  grey1.gamma = std::nullopt;
  EXPECT_EQ(read_samples(grey1), samples_of({255, 0, 255, 0, 0, 255, 0, 255}));

  PngPicture grey16;
  grey16.width = 2;
  grey16.bit_depth = 16;
  grey16.gamma = 1.0;
  grey16.rows = {{0x80, 0x00, 0xFF, 0xFF}};
  EXPECT_EQ(read_samples(grey16), samples_of({128, 255}));

  // Equal red, green and blue give that grey level at gamma 1.0.
  EXPECT_EQ(read_samples(rgb8(2, {{77, 77, 77, 200, 200, 200}})), samples_of({77, 200}));
  // Weights 54/256, 183/256, 19/256.
  std::vector<int32_t> primaries = read_samples(rgb8(3, {{255, 0, 0, 0, 255, 0, 0, 0, 255}}));
  EXPECT_NEAR(primaries[0] / 65793, 54, 1);
  EXPECT_NEAR(primaries[1] / 65793, 182, 1);
  EXPECT_NEAR(primaries[2] / 65793, 19, 1);

  PngPicture palette;
  palette.width = 3;
  palette.colour_type = PNG_COLOR_TYPE_PALETTE;
  palette.gamma = 1.0;
  palette.palette = {{10, 10, 10}, {250, 250, 250}, {0, 0, 0}};
  palette.rows = {{1, 0, 2}};
  EXPECT_EQ(read_samples(palette), samples_of({250, 10, 0}));
  palette.trns_alpha = {0, 128};  // tRNS becomes alpha, which is dropped
  EXPECT_EQ(read_samples(palette), samples_of({250, 10, 0}));

  PngPicture grey_alpha;
  grey_alpha.width = 2;
  grey_alpha.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  grey_alpha.gamma = 1.0;
  grey_alpha.rows = {{90, 0, 180, 255}};  // alpha 0 keeps its stored grey
  EXPECT_EQ(read_samples(grey_alpha), samples_of({90, 180}));

  PngPicture rgba16;
  rgba16.width = 1;
  rgba16.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  rgba16.bit_depth = 16;
  rgba16.gamma = 1.0;
  rgba16.rows = {{0x40, 0, 0x40, 0, 0x40, 0, 0, 0}};
  EXPECT_EQ(read_samples(rgba16), samples_of({64}));

  PngPicture grey4_trns;
  grey4_trns.width = 2;
  grey4_trns.bit_depth = 4;
  grey4_trns.gamma = 1.0;
  grey4_trns.trns_colour = png_color_16{0, 0, 0, 0, 15};
  grey4_trns.rows = {{0xF8}};
  EXPECT_EQ(read_samples(grey4_trns), samples_of({255, 136}));

  PngPicture grey8_trns = grey8({{5, 6}});
  grey8_trns.trns_colour = png_color_16{0, 0, 0, 0, 5};
  EXPECT_EQ(read_samples(grey8_trns), samples_of({5, 6}));
}

// The decoded bytes share the sample buffer; widening must not overwrite a
// byte before reading it, at block edges and at the buffer's end.
TEST(Reader, WideningInPlaceKeepsEveryByte) {
  for (size_t count : {1, 2, 3, 4095, 4096, 4097, 3 * 4096 + 5}) {
    SampleBuffer buffer(count);
    uint8_t* bytes = decoded_bytes(buffer.data(), count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    widen_in_place(buffer.data(), count);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(buffer[i], static_cast<int32_t>(static_cast<uint8_t>(i * 7 + 3) * 65793u)) << count << " " << i;
    }
  }
}

TEST(Reader, InterlacedAndPlainGiveTheSameImage) {
  std::vector<std::vector<uint8_t>> rows(13, std::vector<uint8_t>(11));
  for (size_t y = 0; y < 13; ++y)
    for (size_t x = 0; x < 11; ++x) rows[y][x] = static_cast<uint8_t>(y * 19 + x * 7);
  PngPicture plain = grey8(rows, std::nullopt);
  PngPicture interlaced = plain;
  interlaced.interlace = true;
  size_t xs = 0, ys = 0;
  EXPECT_EQ(read_samples(plain), read_samples(interlaced, false, &xs, &ys));
  EXPECT_EQ(xs, 11u);
  EXPECT_EQ(ys, 13u);
}

TEST(Reader, RefusesWithOneLine) {
  TempDir dir;
  const std::string missing = dir / "missing.png";
  try {
    read_png(missing.c_str(), {});
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "Can't open input file " + missing + ": No such file or directory.\n");
  }
  write_file(dir / "text.png", std::string("hello, world\n"));
  try {
    read_png((dir / "text.png").c_str(), {});
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "Can't read input file " + (dir / "text.png") + ": Not a PNG file.\n");
  }
  write_file(dir / "big.png", encode_png(grey8({{1, 2, 3}, {4, 5, 6}})));
  ReadOptions small;
  small.memory_limit = 10;
  try {
    read_png((dir / "big.png").c_str(), small);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "Can't read input file " + (dir / "big.png") +
                                         ": 3 x 2 pixels need 40 bytes of memory, more than the 10 available.\n");
  }
}

}  // namespace
