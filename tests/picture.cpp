#include "picture.h"

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "input_file.h"
#include "png_io.h"

using pixmill::PngDecoder;

namespace {

// One encode: libpng's write structures, released by the owner.
class PngEncoder : public pixmill::PngStructs {
 public:
  PngEncoder() : PngStructs(Direction::write) {}
};

void append_bytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}

// The functions that set a jump point own no C++ objects (see png_io.h);
// after a libpng error they return false.

bool write_fixture(PngEncoder& e, const PngPicture& picture, std::vector<uint8_t>* out) {
  png_structp png = e.png();
  png_infop info = e.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_bytes, no_flush);
  png_set_IHDR(png, info, picture.width, picture.height, picture.bit_depth, picture.colour_type,
               picture.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (picture.gamma) png_set_gAMA(png, info, *picture.gamma);
  if (picture.srgb_intent) png_set_sRGB(png, info, *picture.srgb_intent);
  if (!picture.palette.empty()) {
    png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
  }
  if (!picture.trns_alpha.empty() || picture.trns_colour) {
    png_color_16 colour{};
    if (picture.trns_colour) colour = *picture.trns_colour;
    png_set_tRNS(png, info, picture.trns_alpha.empty() ? nullptr : picture.trns_alpha.data(),
                 static_cast<int>(picture.trns_alpha.size()), picture.trns_colour ? &colour : nullptr);
  }
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p) {
    for (size_t y = 0; y < picture.rows.size(); ++y) png_write_row(png, picture.rows[y].data());
  }
  png_write_end(png, info);
  return true;
}

bool read_header(PngDecoder& d, std::FILE* f, DecodedPng* result) {
  png_structp png = d.png();
  png_infop info = d.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_read_info(png, info);
  result->width = png_get_image_width(png, info);
  result->height = png_get_image_height(png, info);
  result->bit_depth = png_get_bit_depth(png, info);
  result->colour_type = png_get_color_type(png, info);
  result->interlace = png_get_interlace_type(png, info);
  png_fixed_point gama = 0;
  if (png_get_gAMA_fixed(png, info, &gama)) result->gama = static_cast<uint32_t>(gama);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  d.rowbytes = png_get_rowbytes(png, info);
  return true;
}

bool read_image(PngDecoder& d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  png_read_image(d.png(), rows);
  png_read_end(d.png(), nullptr);
  return true;
}

std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

std::vector<uint8_t> encode_fixture(const PngPicture& picture) {
  std::vector<uint8_t> out;
  PngEncoder e;
  if (!e.created() || !write_fixture(e, picture, &out)) {
    throw std::runtime_error("fixture could not be encoded: " + std::string(e.error_message()));
  }
  return out;
}

PngPicture grey8(const std::vector<std::vector<uint8_t>>& levels, std::optional<double> gamma) {
  PngPicture picture;
  picture.height = static_cast<uint32_t>(levels.size());
  picture.width = static_cast<uint32_t>(levels.at(0).size());
  picture.gamma = gamma;
  picture.rows = levels;
  return picture;
}

PngPicture rgb8(uint32_t width, const std::vector<std::vector<uint8_t>>& rows, std::optional<double> gamma) {
  PngPicture picture;
  picture.width = width;
  picture.height = static_cast<uint32_t>(rows.size());
  picture.colour_type = PNG_COLOR_TYPE_RGB;
  picture.gamma = gamma;
  picture.rows = rows;
  return picture;
}

DecodedPng decode_file(const std::string& path) {
  DecodedPng result;
  const std::string bytes = read_bytes(path);
  // Chunk names, walking the file after its 8-byte signature.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    uint32_t length = (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                      (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    result.chunks.push_back(bytes.substr(at + 4, 4));
    at += 12 + static_cast<size_t>(length);
  }
  pixmill::Stream f = pixmill::open_for_reading(path.c_str());
  PngDecoder d;
  if (!f || !d.created()) {
    result.error = "cannot open";
    return result;
  }
  if (!read_header(d, f.get(), &result)) {
    result.error = d.error_message();
    return result;
  }
  result.pixels.resize(d.rowbytes * result.height);
  std::vector<png_bytep> rows(result.height);
  for (uint32_t y = 0; y < result.height; ++y) rows[y] = result.pixels.data() + y * d.rowbytes;
  if (!read_image(d, rows.data())) {
    result.error = d.error_message();
    return result;
  }
  result.ok = true;
  return result;
}

std::string fnv1a64(const void* data, size_t size) {
  uint64_t hash = 14695981039346656037u;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string fnv1a64(const std::string& bytes) { return fnv1a64(bytes.data(), bytes.size()); }

std::string describe_picture(const DecodedPng& png) {
  if (!png.ok) return "not a picture: " + png.error;
  std::string chunks;
  for (size_t i = 0; i < png.chunks.size(); ++i) {
    if (png.chunks[i] == "IDAT" && i > 0 && png.chunks[i - 1] == "IDAT") continue;
    chunks += (chunks.empty() ? "" : ",") + png.chunks[i];
  }
  return std::to_string(png.width) + "x" + std::to_string(png.height) + " depth " + std::to_string(png.bit_depth) +
         " colour " + std::to_string(png.colour_type) + " interlace " + std::to_string(png.interlace) + " gAMA " +
         (png.gama ? std::to_string(*png.gama) : "none") + " chunks " + chunks + " pixels " +
         fnv1a64(png.pixels.data(), png.pixels.size());
}
