// PNG files for the tests: fixtures written through libpng, an independent
// decoder for checks (no transformation: the rows as stored), and the
// description by which two pictures are compared (header, gAMA, chunk list,
// a hash of the decoded pixels), never their compressed bytes.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PngPicture {
  uint32_t width = 1;
  uint32_t height = 1;
  int colour_type = PNG_COLOR_TYPE_GRAY;
  int bit_depth = 8;
  bool interlace = false;
  std::optional<double> gamma;              // gAMA chunk when set
  std::optional<int> srgb_intent;           // sRGB chunk when set
  std::vector<png_color> palette;           // PLTE for colour type 3
  std::vector<uint8_t> trns_alpha;          // tRNS for palette images
  std::optional<png_color_16> trns_colour;  // tRNS for grey / RGB
  std::vector<std::vector<uint8_t>> rows;   // packed as PNG stores them
};

// The picture as PNG file bytes; throws std::runtime_error when libpng
// refuses it.
std::vector<uint8_t> encode_fixture(const PngPicture& picture);

// An 8-bit greyscale picture from rows of levels.
PngPicture grey8(const std::vector<std::vector<uint8_t>>& levels, std::optional<double> gamma = 1.0);
// An 8-bit RGB picture from rows of (r, g, b) triples flattened.
PngPicture rgb8(uint32_t width, const std::vector<std::vector<uint8_t>>& rows, std::optional<double> gamma = 1.0);

struct DecodedPng {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = -1, interlace = -1;
  std::optional<uint32_t> gama;     // stored gAMA value (100000 = 1.0)
  std::vector<std::string> chunks;  // chunk names in file order
  std::vector<uint8_t> pixels;      // decoded rows, no transformation
};
DecodedPng decode_file(const std::string& path);

// FNV-1a, 64 bits, as 16 lower-case hexadecimal digits.
std::string fnv1a64(const void* data, size_t size);
std::string fnv1a64(const std::string& bytes);

// One line that two files share exactly when they hold the same picture:
// size, bit depth, colour type, interlacing, gAMA, the chunk list with each
// run of IDAT chunks counted once (how the encoder splits the data is its
// own choice) and the hash of the decoded pixels; or the decoder's error.
std::string describe_picture(const DecodedPng& png);
