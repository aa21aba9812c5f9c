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

// --background=L: alpha composited over level L the way libpng composites,
// worked out here. In linear light: a file of gamma 1.0 as it stands, a file
// without gAMA through T first (the background L is a level of the linear
// output, as it stands). At the file's bit depth, then reduced to 8 bits:
//   8 bits:  c = f a + L (255 − a) + 128,            level (c + (c >> 8)) >> 8
//   16 bits: c = f a + 257 L (65535 − a) + 32768,    sample (c + (c >> 16)) >> 16,
//            and its high byte;
// alpha 0 gives L and full alpha f exactly. Colour with gamma 1.0 becomes
// grey (as above) before compositing, as libpng does it; colour with a gamma
// to correct is composited channel by channel and then becomes grey by the
// rounded sum (libpng cannot composite after its own conversion there). A
// tRNS chunk is alpha 0 for its value (or its palette entries' alpha), full
// alpha for the rest.
int composite8(int f, int a, int l) {
  const int c = f * a + l * (255 - a) + 128;
  return (c + (c >> 8)) >> 8;
}

int composite16(uint32_t f, uint32_t a, int l) {
  const uint32_t c = f * a + 257u * static_cast<uint32_t>(l) * (65535 - a) + 32768;
  return static_cast<int>(((c + (c >> 16)) >> 16) >> 8);
}

std::vector<int32_t> read_over(const PngPicture& picture, uint8_t background) {
  TempDir dir;
  write_file(dir / "in.png", encode_fixture(picture));
  ReadOptions options;
  options.background = background;
  WorkingImage w = read_png((dir / "in.png").c_str(), options);
  return std::vector<int32_t>(w.image.data(), w.image.data() + w.image.size());
}

TEST(Reader, BackgroundCompositesAlphaAsLibpngDoes) {
  const int values[] = {0, 1, 77, 128, 200, 254, 255};
  const int alphas[] = {0, 1, 37, 64, 128, 200, 254, 255};
  const uint32_t values16[] = {0, 0x1234, 0x8000, 0xABCD, 0xFFFF};
  const uint32_t alphas16[] = {0, 1, 0x00FF, 0x4000, 0x8000, 0xC3A1, 0xFFFE, 0xFFFF};
  for (const int l : {0, 100, 255}) {
    const auto level = static_cast<uint8_t>(l);
    struct Case {
      std::string name;
      PngPicture picture;
      std::vector<int> levels;
    };
    std::vector<Case> cases;
    // 8-bit alpha, grey and truecolour (grey and coloured pixels), under
    // gamma 1.0 and with no gAMA.
    for (const bool linear : {true, false}) {
      const std::string gamma = linear ? ", gAMA 1.0" : ", no gAMA";
      Case grey{"grey with alpha" + gamma, grey8({{}}, linear ? std::optional(1.0) : std::nullopt), {}};
      grey.picture.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
      Case rgba{"truecolour with alpha" + gamma, rgb8(1, {{}}, linear ? std::optional(1.0) : std::nullopt), {}};
      rgba.picture.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
      const auto t = [&](int v) { return linear ? v : gamma_table(v); };
      for (int v : values) {
        for (int a : alphas) {
          grey.picture.rows[0].insert(grey.picture.rows[0].end(), {uint8_t(v), uint8_t(a)});
          grey.levels.push_back(composite8(t(v), a, l));
        }
      }
      for (const Rgb c : colours) {
        for (int a : alphas) {
          rgba.picture.rows[0].insert(rgba.picture.rows[0].end(),
                                      {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(a)});
          if (linear) {
            rgba.levels.push_back(composite8(expected_level(c, false), a, l));
          } else {
            const int r = composite8(t(c.r), a, l), g = composite8(t(c.g), a, l), b = composite8(t(c.b), a, l);
            rgba.levels.push_back(r == g && r == b ? r : (6912 * r + 23423 * g + 2433 * b + 16384) >> 15);
          }
        }
      }
      cases.push_back(grey);
      cases.push_back(rgba);
    }
    // 16-bit alpha, gamma 1.0.
    Case grey16{"16-bit grey with alpha", grey8({{}}), {}}, rgba16{"16-bit truecolour with alpha", grey8({{}}), {}};
    grey16.picture.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    rgba16.picture.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    grey16.picture.bit_depth = rgba16.picture.bit_depth = 16;
    for (uint32_t v : values16) {
      for (uint32_t a : alphas16) {
        const uint8_t vh = uint8_t(v >> 8), vl = uint8_t(v), ah = uint8_t(a >> 8), al = uint8_t(a);
        grey16.picture.rows[0].insert(grey16.picture.rows[0].end(), {vh, vl, ah, al});
        rgba16.picture.rows[0].insert(rgba16.picture.rows[0].end(), {vh, vl, vh, vl, vh, vl, ah, al});
        grey16.levels.push_back(composite16(v, a, l));
        rgba16.levels.push_back(composite16(v, a, l));
      }
    }
    cases.push_back(grey16);
    cases.push_back(rgba16);
    // Indexed colour with tRNS: entries with their alpha, the last ones
    // (beyond the tRNS entries) opaque.
    for (const bool linear : {true, false}) {
      Case palette{"indexed colour with tRNS", grey8({{}}, linear ? std::optional(1.0) : std::nullopt), {}};
      palette.name += linear ? ", gAMA 1.0" : ", no gAMA";
      palette.picture.colour_type = PNG_COLOR_TYPE_PALETTE;
      for (size_t i = 0; i < 12; ++i) {
        const int v = static_cast<int>(i * 23);
        const int f = linear ? v : gamma_table(v);
        palette.picture.palette.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
        if (i < 8) palette.picture.trns_alpha.push_back(static_cast<uint8_t>(alphas[i]));
        palette.picture.rows[0].push_back(static_cast<uint8_t>(i));
        palette.levels.push_back(i < 8 ? composite8(f, alphas[i], l) : f);
      }
      cases.push_back(palette);
    }
    // tRNS on grey of every bit depth and on truecolour: the transparent
    // value becomes the background, the others stay.
    for (int depth : {1, 2, 4, 8, 16}) {
      Source grey = depth < 8 ? grey_of_depth(depth) : Source{};
      Case c{"grey " + std::to_string(depth) + " with tRNS", grey.picture, {}};
      c.picture.gamma = 1.0;
      const int transparent = depth == 1 ? 1 : 2;
      if (depth < 8) {
        for (size_t i = 0; i < grey.pixels.size(); ++i) {
          c.levels.push_back(static_cast<int>(i) == transparent ? l : grey.pixels[i].r);
        }
      } else {
        c.picture = grey8({{}});
        c.picture.bit_depth = depth;
        for (int v = 0; v < 5; ++v) {
          c.picture.rows[0].push_back(uint8_t(v * 60));
          if (depth == 16) c.picture.rows[0].push_back(uint8_t(v));
          c.levels.push_back(v == transparent ? l : v * 60);
        }
      }
      c.picture.width = static_cast<uint32_t>(c.levels.size());
      const uint16_t stored = depth == 16  ? uint16_t(transparent * 60 * 256 + transparent)
                              : depth == 8 ? uint16_t(transparent * 60)
                                           : uint16_t(transparent);
      c.picture.trns_colour = png_color_16{0, 0, 0, 0, stored};
      cases.push_back(c);
    }
    for (int depth : {8, 16}) {
      Case c{"truecolour " + std::to_string(depth) + " with tRNS", rgb8(1, {{}}), {}};
      c.picture.bit_depth = depth;
      const int stored[] = {0, 10, 128, 250, 255};
      for (int v : stored) {
        for (int channel = 0; channel < 3; ++channel) {
          c.picture.rows[0].push_back(uint8_t(v));
          if (depth == 16) c.picture.rows[0].push_back(0);
        }
        c.levels.push_back(v == 128 ? l : v);
      }
      c.picture.width = 5;
      const uint16_t transparent = depth == 16 ? 128 * 256 : 128;
      c.picture.trns_colour = png_color_16{0, transparent, transparent, transparent, 0};
      cases.push_back(c);
    }
    for (Case& c : cases) {
      c.picture.width = static_cast<uint32_t>(c.levels.size());
      EXPECT_EQ(read_over(c.picture, level), samples_of(c.levels)) << c.name << " over " << l;
      // Interlaced, the same.
      c.picture.interlace = true;
      EXPECT_EQ(read_over(c.picture, level), samples_of(c.levels)) << c.name << " over " << l << ", interlaced";
    }
  }
  // Without alpha the background changes nothing.
  const PngPicture opaque = grey8({{0, 128, 255}});
  EXPECT_EQ(read_over(opaque, 77), read_samples(opaque));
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
