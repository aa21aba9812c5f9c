// Deterministic benchmark inputs.
//
// Usage: make_inputs SIZE scan|flat rgb|grey gamma|nogamma output.png
//   scan: gradients, shapes, text-like strokes and mild noise, like a scan;
//   flat: large flat regions with anti-aliased edges, like artwork.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictures.h"

using pictures::Rgb;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("Usage: make_inputs SIZE scan|flat rgb|grey gamma|nogamma output.png\n", stderr);
    return 1;
  }
  const int n = std::atoi(argv[1]);
  const bool scan = std::strcmp(argv[2], "scan") == 0, rgb = std::strcmp(argv[3], "rgb") == 0;
  const bool gamma = std::strcmp(argv[4], "gamma") == 0;
  std::FILE* f = std::fopen(argv[5], "wb");
  if (n <= 0 || !f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, f);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, n, n, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (gamma) png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(n) * (rgb ? 3 : 1));
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      Rgb c = scan ? pictures::scan_pixel(x, y, n) : pictures::flat_pixel(x, y, n);
      if (rgb) {
        row[3 * x] = pictures::level(c.r), row[3 * x + 1] = pictures::level(c.g), row[3 * x + 2] = pictures::level(c.b);
      } else {
        row[x] = pictures::grey_level(c);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 ? 0 : 1;
}
