// Deterministic benchmark inputs.
//
// Usage: make_inputs SIZE scan|flat rgb|grey gamma|nogamma output.png [X Y SOURCE]
//   scan: gradients, shapes, text-like strokes and mild noise, like a scan;
//   flat: large flat regions with anti-aliased edges, like artwork.
// The picture is SIZE × SIZE; given X Y SOURCE, it is the SIZE × SIZE square
// at column X, row Y of the picture drawn at SOURCE × SOURCE (icons cut from
// one large picture).
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictures.h"

namespace {

using pictures::Rgb;

struct Picture {
  int n;
  bool scan, rgb, gamma;
  int x0 = 0, y0 = 0, source = n;  // the square's place in the picture drawn
};

// Sets the jump point and owns no C++ objects, so a libpng error (reported
// by libpng's default handler) skips no destructor; returns false after one.
// `row` holds n × 3 bytes.
bool encode(png_structp png, png_infop info, std::FILE* f, const Picture& p, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, p.n, p.n, 8, p.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (p.gamma) png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  for (int y = 0; y < p.n; ++y) {
    for (int x = 0; x < p.n; ++x) {
      const int sx = p.x0 + x, sy = p.y0 + y;
      const Rgb c = p.scan ? pictures::scan_pixel(sx, sy, p.source) : pictures::flat_pixel(sx, sy, p.source);
      if (p.rgb) {
        row[3 * x] = pictures::level(c.r), row[3 * x + 1] = pictures::level(c.g), row[3 * x + 2] = pictures::level(c.b);
      } else {
        row[x] = pictures::grey_level(c);
      }
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 9) {
    std::fputs("Usage: make_inputs SIZE scan|flat rgb|grey gamma|nogamma output.png [X Y SOURCE]\n", stderr);
    return 1;
  }
  Picture picture{std::atoi(argv[1]), std::strcmp(argv[2], "scan") == 0, std::strcmp(argv[3], "rgb") == 0,
                  std::strcmp(argv[4], "gamma") == 0};
  if (argc == 9) picture.x0 = std::atoi(argv[6]), picture.y0 = std::atoi(argv[7]), picture.source = std::atoi(argv[8]);
  if (picture.n <= 0 || picture.x0 < 0 || picture.y0 < 0 || picture.source <= 0) return 1;
  std::FILE* f = std::fopen(argv[5], "wb");
  if (!f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(picture.n) * 3);
  const bool encoded = info && encode(png, info, f, picture, row.data());
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && encoded ? 0 : 1;
}
