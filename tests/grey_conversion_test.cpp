// The conversion of stored rows to grey levels against libpng itself: the
// same pixels through the reader's libpng transformations (PngReader on
// libpng's own row reading) and through GreyConversion, for every colour
// type and bit depth under every kind of gamma rule.
#include "grey_conversion.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "input_file.h"
#include "png_bytes.h"
#include "png_io.h"
#include "png_reader.h"

namespace pixmill {
namespace {

// Sanitizer builds run the exhaustive cases on a sample.
constexpr bool instrumented_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

struct GammaRule {
  const char* name;
  std::optional<uint32_t> gama;  // the gAMA chunk's value, × 100000
  bool srgb = false;
  bool force = false;
};

// Every class of gamma handling libpng has for the reader: no correction,
// correction with tables, tables that are the identity (the reciprocal of
// the file gamma is within libpng's threshold although the file gamma is
// not), the thresholds' edges, extreme values and the sRGB chunk.
const GammaRule gamma_rules[] = {
    {"no gAMA", std::nullopt},
    {"no gAMA, -f", std::nullopt, false, true},
    {"gAMA 0.45455", 45455},
    {"gAMA 0.45455, -f", 45455, false, true},
    {"gAMA 1.0", 100000},
    {"gAMA 0.95, within the threshold", 95000},
    {"gAMA 0.94999", 94999},
    {"gAMA 1.05", 105000},
    {"gAMA 1.05001, identity tables", 105001},
    {"gAMA 2.2", 220000},
    {"gAMA 0.1", 10000},
    {"gAMA 0.00016", 16},
    {"gAMA 200, taken as 0.002", 20000000},
    {"sRGB", std::nullopt, true},
    {"sRGB, -f", std::nullopt, true, true},
};

// A file of the given header and chunks holding `raw` (rows with filter
// byte 0) in stored blocks, which libpng inflates fastest.
Bytes make_file(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, const GammaRule& rule, const Bytes& raw,
                const Bytes& extra = {}) {
  Bytes before = extra;
  if (rule.gama) before = concat({gama_chunk(*rule.gama), before});
  if (rule.srgb) before = concat({chunk("sRGB", {0}), before});
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes data(size);
  compress2(data.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 0);
  data.resize(size);
  return concat({png_signature, ihdr(width, height, depth, colour), before, chunk("IDAT", data), chunk("IEND", {})});
}

Stream open_bytes(const Bytes& file) { return Stream(fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "r")); }

// The levels of libpng's decode, as the reader does it.
std::vector<uint8_t> libpng_levels(const Bytes& file, bool force) {
  Stream stream = open_bytes(file);
  ReadOptions options;
  options.force_gamma_1 = force;
  PngReader reader(stream.get(), "fixture", options);
  std::vector<uint8_t> levels(reader.xs() * reader.ys());
  reader.read_rows(levels.data(), reader.ys());
  reader.finish();
  return levels;
}

bool read_header_only(PngDecoder& d, std::FILE* stream) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  read_png_header(d, stream);
  return true;
}

// The levels of the conversion of the same stored rows.
std::vector<uint8_t> converted_levels(const Bytes& file, bool force, const Bytes& raw) {
  Stream stream = open_bytes(file);
  PngDecoder decoder;
  if (!read_header_only(decoder, stream.get())) {
    ADD_FAILURE() << decoder.error_message();
    return {};
  }
  const GreyConversion conversion(stored_format_of(decoder.png(), decoder.info()),
                                  chosen_file_gamma(decoder.png(), decoder.info(), force));
  const size_t width = decoder.width, row_bytes = conversion.format().row_bytes();
  std::vector<uint8_t> levels(width * decoder.height);
  for (size_t y = 0; y < decoder.height; ++y) {
    conversion.convert(raw.data() + y * (row_bytes + 1) + 1, levels.data() + y * width);
  }
  return levels;
}

// Rows of `row_bytes` stored bytes each, with filter byte 0.
Bytes with_filter_bytes(const Bytes& stored, size_t row_bytes) {
  Bytes raw;
  for (size_t at = 0; at < stored.size(); at += row_bytes) {
    raw.push_back(0);
    raw.insert(raw.end(), stored.begin() + static_cast<ptrdiff_t>(at),
               stored.begin() + static_cast<ptrdiff_t>(at + row_bytes));
  }
  return raw;
}

// One kind of stored pixels: a picture of them and the chunks it needs.
struct Kind {
  std::string name;
  uint32_t width, height;
  uint8_t depth, colour;
  Bytes stored;  // rows without filter bytes
  Bytes extra;   // chunks before IDAT (PLTE, tRNS, sBIT)
};

void expect_same_levels(const Kind& kind) {
  const size_t row_bytes = kind.stored.size() / kind.height;
  const Bytes raw = with_filter_bytes(kind.stored, row_bytes);
  for (const GammaRule& rule : gamma_rules) {
    const Bytes file = make_file(kind.width, kind.height, kind.depth, kind.colour, rule, raw, kind.extra);
    const std::vector<uint8_t> expected = libpng_levels(file, rule.force);
    const std::vector<uint8_t> got = converted_levels(file, rule.force, raw);
    ASSERT_EQ(got.size(), expected.size()) << kind.name << ", " << rule.name;
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != expected[i] && wrong++ == 0) first = i;
    }
    EXPECT_EQ(wrong, 0u) << kind.name << ", " << rule.name << ": first at pixel " << first << ", " << int{got[first]}
                         << " instead of " << int{expected[first]};
  }
}

Bytes packed(const std::vector<unsigned>& values, unsigned depth) {
  Bytes out((values.size() * depth + 7) / 8);
  for (size_t i = 0; i < values.size(); ++i) {
    out[i * depth / 8] |= static_cast<uint8_t>(values[i] << (8 - depth - i * depth % 8));
  }
  return out;
}

Bytes sbit(std::initializer_list<uint8_t> bits) { return chunk("sBIT", Bytes(bits)); }

TEST(GreyConversion, EveryLevelOfEveryGreyDepth) {
  for (uint8_t depth : {1, 2, 4, 8}) {
    std::vector<unsigned> levels;
    for (unsigned v = 0; v < (1u << depth); ++v) levels.push_back(v);
    const auto width = static_cast<uint32_t>(levels.size());
    expect_same_levels({"grey " + std::to_string(depth), width, 1, depth, 0, packed(levels, depth), {}});
    // tRNS is dropped with the alpha channel libpng makes of it.
    Bytes trns;
    put32(trns, 1);
    expect_same_levels({"grey " + std::to_string(depth) + " with tRNS", width, 1, depth, 0, packed(levels, depth),
                        chunk("tRNS", Bytes(trns.begin() + 2, trns.end()))});
  }
  Bytes all16;
  for (unsigned v = 0; v < 65536; ++v) all16.insert(all16.end(), {uint8_t(v >> 8), uint8_t(v)});
  // sBIT changes how many bits libpng's 16-bit gamma tables keep.
  for (const auto& [name, extra] : std::vector<std::pair<std::string, Bytes>>{{"", {}},
                                                                              {", sBIT 8", sbit({8})},
                                                                              {", sBIT 10", sbit({10})},
                                                                              {", sBIT 12", sbit({12})},
                                                                              {", sBIT 16", sbit({16})}}) {
    expect_same_levels({"grey 16" + name, 256, 256, 16, 0, all16, extra});
  }
  Bytes grey_alpha8, grey_alpha16;
  for (unsigned v = 0; v < 256; ++v) grey_alpha8.insert(grey_alpha8.end(), {uint8_t(v), uint8_t(v * 7)});
  for (unsigned v = 0; v < 65536; ++v) {
    grey_alpha16.insert(grey_alpha16.end(), {uint8_t(v >> 8), uint8_t(v), uint8_t(v * 3), uint8_t(v >> 3)});
  }
  expect_same_levels({"grey with alpha 8", 256, 1, 8, 4, grey_alpha8, {}});
  expect_same_levels({"grey with alpha 16", 256, 256, 16, 4, grey_alpha16, sbit({11, 16})});
}

TEST(GreyConversion, EveryPaletteEntry) {
  std::mt19937 random(18);
  for (uint8_t depth : {1, 2, 4, 8}) {
    const unsigned entries = 1u << depth;
    Bytes plte;
    for (unsigned i = 0; i < entries; ++i) {
      // Greys, primaries and random colours.
      const auto v = static_cast<uint8_t>(random());
      if (i % 4 == 0) {
        plte.insert(plte.end(), {v, v, v});
      } else {
        plte.insert(plte.end(), {uint8_t(random()), uint8_t(random()), uint8_t(random())});
      }
    }
    std::vector<unsigned> indices;
    for (unsigned i = 0; i < entries; ++i) indices.push_back(i);
    const auto width = static_cast<uint32_t>(entries);
    const std::string name = "palette " + std::to_string(depth);
    expect_same_levels({name, width, 1, depth, 3, packed(indices, depth), chunk("PLTE", plte)});
    Bytes alpha(entries / 2 + 1);
    for (uint8_t& a : alpha) a = static_cast<uint8_t>(random());
    expect_same_levels({name + " with tRNS", width, 1, depth, 3, packed(indices, depth),
                        concat({chunk("PLTE", plte), chunk("tRNS", alpha)})});
  }
  // Indices past a short palette are black in libpng's padded palette.
  std::vector<unsigned> indices;
  for (unsigned i = 0; i < 256; ++i) indices.push_back(i);
  expect_same_levels({"indices past the palette", 256, 1, 8, 3, packed(indices, 8),
                      chunk("PLTE", {200, 100, 50, 10, 20, 30, 7, 7, 7})});
}

Bytes random_bytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(count);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

TEST(GreyConversion, TruecolourSamples) {
  // Random colours, and grey ones, which libpng passes through the grey
  // table without weighting.
  Bytes rgb8 = random_bytes(3 * 65536, 1), rgba8 = random_bytes(4 * 65536, 2);
  for (size_t i = 0; i < 65536; i += 7) {
    rgb8[3 * i + 1] = rgb8[3 * i + 2] = rgb8[3 * i];
    rgba8[4 * i + 1] = rgba8[4 * i + 2] = rgba8[4 * i];
  }
  expect_same_levels({"truecolour with alpha 8", 256, 256, 8, 6, rgba8, {}});
  Bytes rgb16 = random_bytes(6 * 65536, 3), rgba16 = random_bytes(8 * 65536, 4);
  for (size_t i = 0; i < 65536; i += 5) {
    for (size_t c = 1; c < 3; ++c) {
      rgb16[6 * i + 2 * c] = rgb16[6 * i];
      rgb16[6 * i + 2 * c + 1] = rgb16[6 * i + 1];
      rgba16[8 * i + 2 * c] = rgba16[8 * i];
      rgba16[8 * i + 2 * c + 1] = rgba16[8 * i + 1];
    }
  }
  Bytes trns;
  for (int i = 0; i < 3; ++i) trns.insert(trns.end(), {rgb16[2 * i], rgb16[2 * i + 1]});
  for (const auto& [name, extra] : std::vector<std::pair<std::string, Bytes>>{{"", {}},
                                                                              {", sBIT 9 12 10", sbit({9, 12, 10})},
                                                                              {", sBIT 16", sbit({16, 16, 16})},
                                                                              {", tRNS", chunk("tRNS", trns)}}) {
    expect_same_levels({"truecolour 16" + name, 256, 256, 16, 2, rgb16, extra});
  }
  expect_same_levels({"truecolour with alpha 16", 256, 256, 16, 6, rgba16, sbit({13, 13, 13, 16})});
}

// Every 8-bit colour, under the gamma rules that make different formulas:
// no correction (truncated sum), a correction, identity tables (rounded
// sum), and another curve.
TEST(GreyConversion, EveryTruecolourColour) {
  const uint32_t step = instrumented_build() ? 61 : 1;  // coprime with 2^24
  const uint32_t count = (1u << 24) / step, width = 4096, height = (count + width - 1) / width;
  Bytes raw;
  raw.reserve(size_t{height} * (3 * width + 1));
  for (uint32_t y = 0, i = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x, ++i) {
      const uint32_t c = (i * step) & 0xFFFFFF;
      raw.insert(raw.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  }
  for (const GammaRule& rule : {GammaRule{"no gAMA", std::nullopt}, GammaRule{"gAMA 1.0", 100000},
                                GammaRule{"gAMA 1.05001", 105001}, GammaRule{"gAMA 0.7", 70000}}) {
    const Bytes file = make_file(width, height, 8, 2, rule, raw);
    const std::vector<uint8_t> expected = libpng_levels(file, rule.force);
    const std::vector<uint8_t> got = converted_levels(file, rule.force, raw);
    ASSERT_EQ(got.size(), expected.size()) << rule.name;
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << rule.name;
  }
}

TEST(GreyConversion, FixedFileGammaAsLibpngConvertsIt) {
  EXPECT_EQ(fixed_file_gamma(0.454545), 45455);
  EXPECT_EQ(fixed_file_gamma(1.0), 100000);
  EXPECT_EQ(fixed_file_gamma(200.0), 200);  // taken as already × 100000
}

}  // namespace
}  // namespace pixmill
