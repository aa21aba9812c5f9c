// Stored PNG rows (unfiltered, as the file holds them) to 8-bit grey levels
// at gamma 1.0, exactly as libpng's transformations make them for the
// reader (png_reader.cpp): low bit depths and palettes expanded, the alpha
// channel and tRNS dropped, RGB weighted 54/256, 183/256 and the rest to
// grey, 16 bits cut to 8, and the levels corrected from the file gamma to
// 1.0 with libpng's own tables, thresholds and rounding.
#pragma once

#include <png.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixmill {

struct Rgb8 {
  uint8_t red = 0, green = 0, blue = 0;
};

// What a file's header says about its stored pixels.
struct StoredFormat {
  int colour_type = 0;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  size_t width = 0;
  // PLTE, padded with black to 256 entries as libpng pads it.
  std::array<Rgb8, 256> palette{};
  size_t palette_entries = 0;
  // The largest significant bits of sBIT's colour or grey channels; 0
  // without a valid sBIT chunk. Only 16-bit gamma correction uses it.
  int significant_bits = 0;

  size_t channels() const;
  size_t bytes_per_pixel() const;  // rounded up to whole bytes
  size_t row_bytes() const;        // a stored row without its filter byte
};

// The weights of red and green in the conversion to grey; blue has the rest.
constexpr double red_weight = 0.2109375;     // 54/256
constexpr double green_weight = 0.71484375;  // 183/256

// The stored format of the image whose header libpng has read.
StoredFormat stored_format_of(png_structp png, png_infop info);

// File gamma assumed when the file states none.
constexpr double default_file_gamma = 0.454545;

// The file gamma the reader passes to png_set_gamma: the one libpng reports
// for the file (1.0 with force_gamma_1), or else the default.
double chosen_file_gamma(png_structp png, png_infop info, bool force_gamma_1);

// libpng's fixed-point form (× 100000) of the file gamma the reader passes
// to png_set_gamma, as libpng converts it.
int32_t fixed_file_gamma(double file_gamma);

class GreyConversion {
 public:
  GreyConversion(const StoredFormat& format, double file_gamma);

  const StoredFormat& format() const { return format_; }
  // Whether libpng corrects the levels for gamma (the file gamma differs
  // from 1.0 by more than libpng's threshold).
  bool corrects_gamma() const { return corrects_gamma_; }

  // One stored row (without its filter byte) to width() levels.
  void convert(const uint8_t* stored, uint8_t* levels) const;
  // The largest palette index of a stored row of a palette image.
  unsigned largest_index(const uint8_t* stored) const;

 private:
  enum class Kind { grey8, table8, packed, grey_alpha8, rgb8, rgba8, grey16, grey_alpha16, rgb16, rgba16 };

  void convert_packed(const uint8_t* stored, uint8_t* levels) const;
  template <size_t step>
  void convert_rgb8(const uint8_t* stored, uint8_t* levels) const;
  template <size_t step>
  void convert_grey16(const uint8_t* stored, uint8_t* levels) const;
  template <size_t step>
  void convert_rgb16(const uint8_t* stored, uint8_t* levels) const;
  uint8_t rgb8_level(unsigned red, unsigned green, unsigned blue) const;

  StoredFormat format_;
  Kind kind_ = Kind::grey8;
  bool corrects_gamma_ = false;
  // 8-bit levels: the level of each stored value (grey, expanded low-depth
  // grey, palette index). RGB: the level of a grey colour, and each
  // channel's share of the weighted sum with its rounding.
  std::array<uint8_t, 256> level_{};
  std::array<uint32_t, 256> red_share_{}, green_share_{}, blue_share_{};
  uint32_t rounding_ = 0;
  // 16 bits: libpng's tables, indexed by the value >> shift_.
  unsigned shift_ = 0;
  std::vector<uint16_t> to_8_, to_linear_, from_linear_;
};

}  // namespace pixmill
