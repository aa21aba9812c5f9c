#include "grey_conversion.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pixmill {

namespace {

// libpng keeps the RGB-to-grey weights as fixed-point numbers (× 100000)
// and cuts them to fifteen bits without rounding; blue takes the rest.
uint32_t fifteen_bit_weight(double weight) {
  const auto fixed = static_cast<uint32_t>(std::floor(100000 * weight + .5));
  return fixed * 32768 / 100000;
}

const uint32_t red_coefficient = fifteen_bit_weight(red_weight);      // 6912
const uint32_t green_coefficient = fifteen_bit_weight(green_weight);  // 23423
const uint32_t blue_coefficient = 32768 - red_coefficient - green_coefficient;

// libpng's fixed-point arithmetic on gamma values, in its floating-point
// build: the same operations in the same order, so every table entry
// rounds as it does.
constexpr int32_t fixed_one = 100000;

bool significant(int32_t gamma) {
  return gamma < fixed_one - PNG_GAMMA_THRESHOLD_FIXED || gamma > fixed_one + PNG_GAMMA_THRESHOLD_FIXED;
}

int32_t reciprocal(int32_t a) { return static_cast<int32_t>(std::floor(1E10 / a + .5)); }

int32_t reciprocal2(int32_t a, int32_t b) {
  double r = 1E15 / a;
  r /= b;
  return static_cast<int32_t>(std::floor(r + .5));
}

int32_t product2(int32_t a, int32_t b) {
  double r = a * 1E-5;
  r *= b;
  return static_cast<int32_t>(std::floor(r + .5));
}

uint8_t gamma_8bit(unsigned value, int32_t gamma) {
  if (value == 0 || value >= 255) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(std::floor(255 * std::pow(static_cast<int>(value) / 255., gamma * .00001) + .5));
}

uint16_t gamma_16bit(uint32_t value, int32_t gamma) {
  if (value == 0 || value >= 65535) return static_cast<uint16_t>(value);
  return static_cast<uint16_t>(
      std::floor(65535. * std::pow(static_cast<int32_t>(value) / 65535., gamma * .00001) + .5));
}

std::array<uint8_t, 256> table_8bit(int32_t gamma) {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) table[i] = significant(gamma) ? gamma_8bit(i, gamma) : static_cast<uint8_t>(i);
  return table;
}

// libpng's 16-bit tables hold one entry per value >> shift (its table
// [value & 0xff >> shift][value >> 8] is this one, flattened).
std::vector<uint16_t> table_16bit(unsigned shift, int32_t gamma) {
  const uint32_t size = uint32_t{1} << (16 - shift), max = size - 1, max_by_2 = uint32_t{1} << (15 - shift);
  const double fmax = 1.0 / ((int32_t{1} << (16 - shift)) - 1);
  std::vector<uint16_t> table(size);
  for (uint32_t ig = 0; ig < size; ++ig) {
    if (significant(gamma)) {
      table[ig] = static_cast<uint16_t>(std::floor(65535. * std::pow(ig * fmax, gamma * .00001) + .5));
    } else {
      table[ig] = static_cast<uint16_t>(shift ? (ig * 65535 + max_by_2) / max : ig);
    }
  }
  return table;
}

// The table libpng uses when 16-bit values end as 8 bits: each entry is the
// 16-bit form (× 257) of the nearest 8-bit output level, found from the
// inverse correction of the boundaries between levels.
std::vector<uint16_t> table_16_to_8(unsigned shift, int32_t gamma) {
  const uint32_t size = uint32_t{1} << (16 - shift), max = size - 1;
  std::vector<uint16_t> table(size);
  uint32_t last = 0;
  for (uint32_t i = 0; i < 255; ++i) {
    const auto out = static_cast<uint16_t>(i * 257);
    uint32_t bound = gamma_16bit(out + 128u, gamma);
    bound = (bound * max + 32768) / 65535 + 1;
    while (last < bound) table[last++] = out;
  }
  while (last < size) table[last++] = 65535;
  return table;
}

// The bits of a 16-bit value its gamma tables keep: the significant bits of
// sBIT, but no more than libpng keeps for an 8-bit result.
unsigned gamma_shift(int significant_bits) {
  unsigned shift = significant_bits > 0 && significant_bits < 16 ? 16 - significant_bits : 0;
  shift = std::max(shift, 16u - PNG_MAX_GAMMA_8);
  return std::min(shift, 8u);
}

unsigned bytes_16(const uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

}  // namespace

size_t StoredFormat::channels() const {
  switch (colour_type) {
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

size_t StoredFormat::bytes_per_pixel() const { return (channels() * bit_depth + 7) / 8; }

size_t StoredFormat::row_bytes() const { return (width * channels() * bit_depth + 7) / 8; }

StoredFormat stored_format_of(png_structp png, png_infop info) {
  StoredFormat format;
  format.colour_type = png_get_color_type(png, info);
  format.bit_depth = png_get_bit_depth(png, info);
  format.width = png_get_image_width(png, info);
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries)) {
    format.palette_entries = static_cast<size_t>(std::clamp(entries, 0, 256));
    for (size_t i = 0; i < format.palette_entries; ++i) {
      format.palette[i] = {palette[i].red, palette[i].green, palette[i].blue};
    }
  }
  png_color_8p bits = nullptr;
  if (png_get_sBIT(png, info, &bits)) {
    format.significant_bits =
        (format.colour_type & PNG_COLOR_MASK_COLOR) ? std::max({bits->red, bits->green, bits->blue}) : bits->gray;
  }
  return format;
}

double chosen_file_gamma(png_structp png, png_infop info, bool force_gamma_1) {
  double gamma = 0;
  if (!png_get_gAMA(png, info, &gamma)) return default_file_gamma;
  return force_gamma_1 ? 1.0 : gamma;
}

int32_t fixed_file_gamma(double file_gamma) {
  // png_set_gamma takes values outside 0 … 128 as already multiplied by
  // 100000.
  if (file_gamma < 0 || file_gamma > 128) file_gamma *= .00001;
  return static_cast<int32_t>(std::floor(100000L * file_gamma + .5));
}

GreyConversion::GreyConversion(const StoredFormat& format, double file_gamma) : format_(format) {
  const int32_t gamma = fixed_file_gamma(file_gamma);
  // The screen gamma is 1.0: the overall correction is the file gamma's,
  // and the table from linear levels to the screen is the identity.
  corrects_gamma_ = significant(gamma);
  const int depth = format.bit_depth;
  switch (format.colour_type) {
    case PNG_COLOR_TYPE_GRAY:
      kind_ = depth == 16 ? Kind::grey16 : depth < 8 ? Kind::packed : corrects_gamma_ ? Kind::table8 : Kind::grey8;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      kind_ = Kind::packed;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      kind_ = depth == 16 ? Kind::grey_alpha16 : Kind::grey_alpha8;
      break;
    case PNG_COLOR_TYPE_RGB:
      kind_ = depth == 16 ? Kind::rgb16 : Kind::rgb8;
      break;
    default:
      kind_ = depth == 16 ? Kind::rgba16 : Kind::rgba8;
      break;
  }

  if (depth == 16) {
    if (!corrects_gamma_) return;
    shift_ = gamma_shift(format.significant_bits);
    to_8_ = table_16_to_8(shift_, product2(gamma, fixed_one));
    if (format.colour_type & PNG_COLOR_MASK_COLOR) {
      to_linear_ = table_16bit(shift_, reciprocal(gamma));
      from_linear_ = table_16bit(shift_, reciprocal(fixed_one));
    }
    return;
  }

  // 8 bits and less. Without a correction libpng builds no tables: grey
  // colours pass unchanged and the weighted sum is truncated.
  std::array<uint8_t, 256> screen{}, linear{};
  for (unsigned i = 0; i < 256; ++i) screen[i] = linear[i] = static_cast<uint8_t>(i);
  if (corrects_gamma_) {
    screen = table_8bit(reciprocal2(gamma, fixed_one));
    linear = table_8bit(reciprocal(gamma));
  }
  rounding_ = corrects_gamma_ ? 16384 : 0;
  for (unsigned i = 0; i < 256; ++i) {
    red_share_[i] = red_coefficient * linear[i];
    green_share_[i] = green_coefficient * linear[i];
    blue_share_[i] = blue_coefficient * linear[i];
  }
  level_ = screen;
  if (format.colour_type == PNG_COLOR_TYPE_PALETTE) {
    std::array<uint8_t, 256> entry_levels{};
    for (unsigned i = 0; i < 256; ++i) {
      const Rgb8 c = format.palette[i];
      entry_levels[i] = rgb8_level(c.red, c.green, c.blue);
    }
    level_ = entry_levels;
  } else if (kind_ == Kind::packed) {
    // Low-depth grey is first expanded to 8 bits: v × 255 / (2^depth − 1).
    const unsigned top = (1u << depth) - 1;
    for (unsigned v = 0; v <= top; ++v) level_[v] = screen[v * (255 / top)];
  }
}

uint8_t GreyConversion::rgb8_level(unsigned red, unsigned green, unsigned blue) const {
  if (red == green && red == blue) return level_[red];
  return static_cast<uint8_t>((red_share_[red] + green_share_[green] + blue_share_[blue] + rounding_) >> 15);
}

namespace {

// The value of pixel x of a row packed at `depth` bits.
unsigned packed_value(const uint8_t* row, size_t x, int depth) {
  const size_t per_byte = 8 / static_cast<size_t>(depth);
  const unsigned shift = static_cast<unsigned>(8 - depth * static_cast<int>(1 + x % per_byte));
  return (row[x / per_byte] >> shift) & ((1u << depth) - 1);
}

}  // namespace

void GreyConversion::convert_packed(const uint8_t* stored, uint8_t* levels) const {
  const size_t width = format_.width;
  const int depth = format_.bit_depth;
  if (depth == 8) {
    for (size_t x = 0; x < width; ++x) levels[x] = level_[stored[x]];
  } else {
    for (size_t x = 0; x < width; ++x) levels[x] = level_[packed_value(stored, x, depth)];
  }
}

unsigned GreyConversion::largest_index(const uint8_t* stored) const {
  unsigned largest = 0;
  for (size_t x = 0; x < format_.width; ++x) largest = std::max(largest, packed_value(stored, x, format_.bit_depth));
  return largest;
}

template <size_t step>
void GreyConversion::convert_rgb8(const uint8_t* stored, uint8_t* levels) const {
  for (size_t x = 0; x < format_.width; ++x, stored += step) levels[x] = rgb8_level(stored[0], stored[1], stored[2]);
}

template <size_t step>
void GreyConversion::convert_grey16(const uint8_t* stored, uint8_t* levels) const {
  if (!corrects_gamma_) {
    for (size_t x = 0; x < format_.width; ++x, stored += step) levels[x] = stored[0];
    return;
  }
  for (size_t x = 0; x < format_.width; ++x, stored += step) {
    levels[x] = static_cast<uint8_t>(to_8_[bytes_16(stored) >> shift_] >> 8);
  }
}

template <size_t step>
void GreyConversion::convert_rgb16(const uint8_t* stored, uint8_t* levels) const {
  for (size_t x = 0; x < format_.width; ++x, stored += step) {
    const unsigned red = bytes_16(stored), green = bytes_16(stored + 2), blue = bytes_16(stored + 4);
    unsigned value = 0;
    if (!corrects_gamma_) {
      value = (red_coefficient * red + green_coefficient * green + blue_coefficient * blue + 16384) >> 15;
    } else if (red == green && red == blue) {
      value = to_8_[red >> shift_];
    } else {
      const unsigned grey =
          (red_coefficient * to_linear_[red >> shift_] + green_coefficient * to_linear_[green >> shift_] +
           blue_coefficient * to_linear_[blue >> shift_] + 16384) >>
          15;
      value = from_linear_[grey >> shift_];
    }
    levels[x] = static_cast<uint8_t>(value >> 8);
  }
}

void GreyConversion::convert(const uint8_t* stored, uint8_t* levels) const {
  const size_t width = format_.width;
  switch (kind_) {
    case Kind::grey8:
      std::memcpy(levels, stored, width);
      break;
    case Kind::table8:
      for (size_t x = 0; x < width; ++x) levels[x] = level_[stored[x]];
      break;
    case Kind::packed:
      convert_packed(stored, levels);
      break;
    case Kind::grey_alpha8:
      for (size_t x = 0; x < width; ++x) levels[x] = level_[stored[2 * x]];
      break;
    case Kind::rgb8:
      convert_rgb8<3>(stored, levels);
      break;
    case Kind::rgba8:
      convert_rgb8<4>(stored, levels);
      break;
    case Kind::grey16:
      convert_grey16<2>(stored, levels);
      break;
    case Kind::grey_alpha16:
      convert_grey16<4>(stored, levels);
      break;
    case Kind::rgb16:
      convert_rgb16<6>(stored, levels);
      break;
    case Kind::rgba16:
      convert_rgb16<8>(stored, levels);
      break;
  }
}

}  // namespace pixmill
