#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "png_reader.h"
#include "png_reader_internal.h"
#include "support.h"
#include "whole_image.h"

namespace pixmill {
namespace {

std::vector<int32_t> read_samples(const PngPicture& picture, bool force_gamma_1 = false, size_t* xs = nullptr,
                                  size_t* ys = nullptr) {
  TempDir dir;
  write_file(dir / "in.png", encode_fixture(picture));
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

// The levels the reader must give, worked out here without libpng.
//
// Gamma. A file is converted from its file gamma g (the gAMA value; 0.454545
// when it has none; 1.0 under -f when it has one) to gamma 1.0. For g = 1.0
// nothing is converted. Otherwise every 8-bit level v goes through the table
//   T(v) = floor(255 × (v / 255)^(1 / g) + 0.5),
// the 8-bit level nearest to the linear value (T(0) = 0, T(255) = 255; level
// 128 becomes 56). libpng keeps 1 / g with five decimals (2.19998 for
// 0.45455), which changes no entry of this table.
//
// Colour to grey. The weights 54/256 and 183/256 reach libpng as 0.2109375
// and 0.71484375; it keeps them with five decimals (21094 and 71484
// hundred-thousandths) and truncates them to fifteen bits: red 21094 × 32768
// / 100000 = 6912, green 71484 × 32768 / 100000 = 23423 (not 23424), and blue
// takes the rest, 32768 − 6912 − 23423 = 2433 (not 2432). A pixel whose
// red, green and blue are equal gives T(red), without any weighting.
// Otherwise, with a conversion, each channel goes through T first and the
// weighted sum is rounded to nearest,
//   (6912 T(r) + 23423 T(g) + 2433 T(b) + 16384) >> 15,
// and without one the sum is truncated,
//   (6912 r + 23423 g + 2433 b) >> 15.
struct Rgb {
  int r, g, b;
};

int gamma_table(int v) { return static_cast<int>(std::floor(255 * std::pow(v / 255.0, 1 / 0.454545) + 0.5)); }

int expected_level(Rgb c, bool converts) {
  const auto t = [converts](int v) { return converts ? gamma_table(v) : v; };
  if (c.r == c.g && c.r == c.b) return t(c.r);
  return (6912 * t(c.r) + 23423 * t(c.g) + 2433 * t(c.b) + (converts ? 16384 : 0)) >> 15;
}

// One picture of every colour type and bit depth the reader takes, and the
// pixels it stores (grey levels expanded to 8 bits, alpha left out).
struct Source {
  std::string name;
  PngPicture picture;
  std::vector<Rgb> pixels;
};

const std::vector<Rgb> colours = {
    {255, 0, 0},     {0, 255, 0},  {0, 0, 255},    {0, 0, 0},     {255, 255, 255}, {128, 128, 128},
    {1, 1, 1},       {59, 222, 4}, {200, 100, 50}, {10, 20, 30},  {3, 2, 1},       {254, 255, 255},
    {128, 129, 128}, {90, 90, 91}, {17, 201, 240}, {250, 5, 130},
};

Source grey_of_depth(int depth) {
  const int top = (1 << depth) - 1;
  Source s{"grey " + std::to_string(depth), {}, {}};
  s.picture.bit_depth = depth;
  s.picture.width = static_cast<uint32_t>(top + 1);
  std::vector<uint8_t> row((s.picture.width * static_cast<uint32_t>(depth) + 7) / 8);
  for (int v = 0; v <= top; ++v) {
    row[static_cast<size_t>(v * depth / 8)] |= static_cast<uint8_t>(v << (8 - depth - v * depth % 8));
    s.pixels.push_back({v * 255 / top, v * 255 / top, v * 255 / top});
  }
  s.picture.rows = {row};
  return s;
}

std::vector<Source> sources() {
  std::vector<Source> all = {grey_of_depth(1), grey_of_depth(2), grey_of_depth(4)};
  Source grey{"grey 8", grey8({{}}), {}}, grey_alpha{"grey with alpha", grey8({{}}), {}};
  grey_alpha.picture.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  for (int v = 0; v < 256; ++v) {
    grey.picture.rows[0].push_back(static_cast<uint8_t>(v));
    grey.pixels.push_back({v, v, v});
    grey_alpha.picture.rows[0].insert(grey_alpha.picture.rows[0].end(), {uint8_t(v), uint8_t(v * 37)});
    grey_alpha.pixels.push_back({v, v, v});
  }
  Source rgb{"truecolour", rgb8(1, {{}}), colours}, rgba{"truecolour with alpha", rgb8(1, {{}}), colours};
  rgba.picture.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  Source palette{"indexed colour", grey8({{}}), colours};
  palette.picture.colour_type = PNG_COLOR_TYPE_PALETTE;
  for (size_t i = 0; i < colours.size(); ++i) {
    const Rgb c = colours[i];
    const auto r = static_cast<uint8_t>(c.r), g = static_cast<uint8_t>(c.g), b = static_cast<uint8_t>(c.b);
    rgb.picture.rows[0].insert(rgb.picture.rows[0].end(), {r, g, b});
    rgba.picture.rows[0].insert(rgba.picture.rows[0].end(), {r, g, b, uint8_t(i * 17)});  // alpha is dropped
    palette.picture.palette.push_back({r, g, b});
    palette.picture.rows[0].push_back(static_cast<uint8_t>(i));
  }
  for (Source* s : {&grey, &grey_alpha, &rgb, &rgba, &palette}) {
    s->picture.width = static_cast<uint32_t>(s->pixels.size());
    all.push_back(*s);
  }
  return all;
}

TEST(Reader, EveryColourTypeUnderEveryGammaRuleGivesTheWorkedOutLevels) {
  const struct {
    const char* name;
    std::optional<double> gamma;
    bool srgb;
    bool force;
    bool converts;
  } rules[] = {
      {"no gAMA", std::nullopt, false, false, true},
      {"no gAMA, -f", std::nullopt, false, true, true},  // -f acts only on a stated gamma
      {"gAMA 0.45455", 0.45455, false, false, true},
      {"gAMA 0.45455, -f", 0.45455, false, true, false},
      {"gAMA 1.0", 1.0, false, false, false},
      // libpng reports the gamma of an sRGB chunk, 0.45455, as the file's:
      // alone it converts as no gAMA does, but -f replaces it.
      {"sRGB alone", std::nullopt, true, false, true},
      {"sRGB alone, -f", std::nullopt, true, true, false},
  };
  EXPECT_EQ(gamma_table(128), 56);
  for (const Source& source : sources()) {
    for (const auto& rule : rules) {
      PngPicture picture = source.picture;
      picture.gamma = rule.gamma;
      if (rule.srgb) picture.srgb_intent = PNG_sRGB_INTENT_PERCEPTUAL;
      std::vector<int> levels;
      for (Rgb c : source.pixels) levels.push_back(expected_level(c, rule.converts));
      EXPECT_EQ(read_samples(picture, rule.force), samples_of(levels)) << source.name << ", " << rule.name;
    }
  }
}

TEST(Reader, PrimariesExactly) {
  const PngPicture primaries = rgb8(3, {{255, 0, 0, 0, 255, 0, 0, 0, 255}}, 1.0);
  // Gamma 1.0: truncated, 6912 × 255 >> 15 = 53, 23423 × 255 >> 15 = 182,
  // 2433 × 255 >> 15 = 18.
  EXPECT_EQ(read_samples(primaries), samples_of({53, 182, 18}));
  // Converted (T(255) = 255, T(0) = 0): rounded, 54, 182, 19.
  PngPicture no_gamma = primaries;
  no_gamma.gamma = std::nullopt;
  EXPECT_EQ(read_samples(no_gamma), samples_of({54, 182, 19}));
}

// Inputs beyond 8 bits or with transparency, each reduced to one 8-bit grey
// level per pixel: 16 bits to the high byte, alpha and tRNS dropped.
TEST(Reader, SixteenBitsAndTransparencyGiveOneGreyLevel) {
  PngPicture grey16;
  grey16.width = 2;
  grey16.bit_depth = 16;
  grey16.gamma = 1.0;
  grey16.rows = {{0x80, 0x00, 0xFF, 0xFF}};

  PngPicture rgba16;
  rgba16.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  rgba16.bit_depth = 16;
  rgba16.gamma = 1.0;
  rgba16.rows = {{0x40, 0, 0x40, 0, 0x40, 0, 0, 0}};

  PngPicture palette;
  palette.width = 3;
  palette.colour_type = PNG_COLOR_TYPE_PALETTE;
  palette.gamma = 1.0;
  palette.palette = {{10, 10, 10}, {250, 250, 250}, {0, 0, 0}};
  palette.rows = {{1, 0, 2}};
  palette.trns_alpha = {0, 128};  // expansion makes alpha of it, which is dropped

  PngPicture grey4_trns;
  grey4_trns.width = 2;
  grey4_trns.bit_depth = 4;
  grey4_trns.gamma = 1.0;
  grey4_trns.trns_colour = png_color_16{0, 0, 0, 0, 15};
  grey4_trns.rows = {{0xF8}};

  PngPicture grey8_trns = grey8({{5, 6}});
  grey8_trns.trns_colour = png_color_16{0, 0, 0, 0, 5};

  const struct {
    const char* name;
    PngPicture picture;
    std::vector<int> levels;
  } cases[] = {
      {"16-bit grey", grey16, {128, 255}},               // the high byte
      {"16-bit truecolour with alpha", rgba16, {64}},    // alpha dropped
      {"palette with tRNS", palette, {250, 10, 0}},      // alpha from tRNS dropped
      {"4-bit grey with tRNS", grey4_trns, {255, 136}},  // likewise
      {"8-bit grey with tRNS", grey8_trns, {5, 6}},      // tRNS has no effect
  };
  for (const auto& c : cases) EXPECT_EQ(read_samples(c.picture), samples_of(c.levels)) << c.name;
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
  write_file(dir / "text.png", std::string("hello, world\n"));
  write_file(dir / "big.png", encode_fixture(grey8({{1, 2, 3}, {4, 5, 6}})));
  ReadOptions small;
  small.memory_limit = 10;
  const struct {
    std::string path;
    ReadOptions options;
    std::string line;
  } cases[] = {
      {dir / "missing.png", {}, "Can't open input file " + (dir / "missing.png") + ": No such file or directory.\n"},
      {dir.path(), {}, "Can't open input file " + dir.path() + ": Is a directory.\n"},
      {dir / "text.png", {}, "Can't read input file " + (dir / "text.png") + ": Not a PNG file.\n"},
      {dir / "big.png", small,
       "Can't read input file " + (dir / "big.png") +
           ": 3 x 2 pixels need 40 bytes of memory, more than the 10 available.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_line([&] { read_png(c.path.c_str(), c.options); }), c.line);
}

}  // namespace
}  // namespace pixmill
