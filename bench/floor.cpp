// The floor for one pixmill run: the same libpng decode (with the reader's
// transformations to 8-bit grey at gamma 1.0) and the same encode (8-bit
// grey, gAMA 1.0, zlib level 9, all five filters), with nothing in between.
// Given a third argument, a file of raw 8-bit grey pixels of the same size
// (a pipeline's result, from --raw), it encodes those instead of the decoded
// ones: the encoder's work then matches that of the pipeline.
//
// Usage: floor input.png output.png [result.gray]
//        floor --raw result.png result.gray   (writes the raw pixels)
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libpng_steps.h"

namespace {

// Sets the jump point and owns no C++ objects, as the steps of
// libpng_steps.h.
bool read_header(png_structp png, png_infop info, std::FILE* in, png_uint_32* w, png_uint_32* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, in);
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  double gamma = 0;
  png_set_gamma(png, 1.0, png_get_gAMA(png, info, &gamma) ? gamma : 0.454545);
  const int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  png_set_expand(png);
  if (depth == 16) png_set_strip_16(png);
  png_set_strip_alpha(png);
  if (type & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray(png, 1, 0.2109375, 0.71484375);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("Usage: floor input.png output.png [result.gray]\n", stderr);
    return 1;
  }
  const bool raw = std::string(argv[1]) == "--raw";
  const char* const result_file = !raw && argc > 3 ? argv[3] : nullptr;
  std::FILE* in = std::fopen(argv[raw ? 2 : 1], "rb");
  std::FILE* out = std::fopen(argv[raw ? 3 : 2], "wb");
  if (!in || !out) {
    std::perror("floor");
    return 1;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_uint_32 w = 0, h = 0;
  if (!info || !read_header(png, info, in, &w, &h)) return 1;
  std::vector<png_byte> pixels(static_cast<size_t>(w) * h);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * w;
  const bool decoded = read_rows(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(in);
  if (!decoded) return 1;
  if (raw) {
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
  }
  if (result_file) {
    std::FILE* result = std::fopen(result_file, "rb");
    if (!result || std::fread(pixels.data(), 1, pixels.size(), result) != pixels.size()) {
      std::fputs("floor: the result file does not match the input's size\n", stderr);
      return 1;
    }
    std::fclose(result);
  }

  png_structp wpng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop winfo = wpng ? png_create_info_struct(wpng) : nullptr;
  if (winfo) png_init_io(wpng, out);
  const bool encoded = winfo && write_grey_rows(wpng, winfo, w, h, rows.data(), writer_settings);
  png_destroy_write_struct(&wpng, &winfo);
  return std::fclose(out) == 0 && encoded ? 0 : 1;
}
