// Encodes one picture as 8-bit grey at zlib level 9 with all five filters,
// under the encoder settings that leave the output format alone: zlib memory
// level, zlib strategy and libpng's compression buffer size. Prints the
// time and output size of each, to choose the writer's settings.
//
// Usage: encoder_settings input.png [repeats]
#include <png.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "libpng_steps.h"

namespace {

void count_bytes(png_structp png, png_bytep, size_t length) { *static_cast<size_t*>(png_get_io_ptr(png)) += length; }
void no_flush(png_structp) {}

// The encoded size in bytes; ends the program when libpng fails.
size_t encode(std::vector<png_bytep>& rows, png_uint_32 w, png_uint_32 h, const EncoderSettings& s) {
  size_t bytes = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info) png_set_write_fn(png, &bytes, count_bytes, no_flush);
  const bool encoded = info && write_grey_rows(png, info, w, h, rows.data(), s);
  png_destroy_write_struct(&png, &info);
  if (!encoded) std::exit(1);
  return bytes;
}

// Reads the header of an 8-bit grey picture, as stored (no gamma or colour
// conversion); false when it is not one. Sets the jump point and owns no
// C++ objects, as the steps of libpng_steps.h.
bool read_grey_header(png_structp png, png_infop info, std::FILE* in, png_uint_32* w, png_uint_32* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, in);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || png_get_bit_depth(png, info) != 8) {
    std::fputs("encoder_settings: the input must be 8-bit grey\n", stderr);
    return false;
  }
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: encoder_settings input.png [repeats]\n", stderr);
    return 1;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  png_structp rpng = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop rinfo = rpng ? png_create_info_struct(rpng) : nullptr;
  png_uint_32 width = 0, height = 0;
  if (!rinfo || !read_grey_header(rpng, rinfo, in, &width, &height)) return 1;
  std::vector<png_byte> pixels(static_cast<size_t>(width) * height);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * width;
  const bool decoded = read_rows(rpng, rows.data());
  png_destroy_read_struct(&rpng, &rinfo, nullptr);
  std::fclose(in);
  if (!decoded) return 1;

  const EncoderSettings all[] = {
      {8, -1, 8192},    {9, -1, 8192},    {8, Z_DEFAULT_STRATEGY, 8192},    {9, Z_DEFAULT_STRATEGY, 8192},
      {8, -1, 1 << 20}, {9, -1, 1 << 20}, {8, Z_DEFAULT_STRATEGY, 1 << 20}, {9, Z_DEFAULT_STRATEGY, 1 << 20},
  };
  std::printf("mem_level\tstrategy\tbuffer\tbest_s\tbytes\n");
  for (const EncoderSettings& s : all) {
    double best = 1e9;
    size_t bytes = 0;
    for (int i = 0; i < repeats; ++i) {
      auto start = std::chrono::steady_clock::now();
      bytes = encode(rows, width, height, s);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%d\t%s\t%zu\t%.3f\t%zu\n", s.mem_level, s.strategy < 0 ? "libpng" : "default", s.buffer, best, bytes);
  }
  return 0;
}
