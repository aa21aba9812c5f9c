// Draws the bundled sample picture, examples/sample.png: an RGB image with a
// gradient, flat shapes with soft edges and a few thin strokes, so that each
// recipe's effect is easy to see. Deterministic: same bytes on every run.
//
// Usage: make_sample output.png
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int width = 192, height = 128;

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Coverage of a shape with a one-pixel soft edge, from a signed distance.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

Rgb pixel(int x, int y) {
  Rgb c = mix({20, 40, 90}, {240, 220, 180}, x / double(width - 1));  // gradient
  double disc = std::hypot(x - 52.0, y - 64.0) - 34.0;
  c = mix(c, {250, 250, 250}, coverage(disc));
  double box = std::max(std::abs(x - 130.0) - 30.0, std::abs(y - 44.0) - 20.0);
  c = mix(c, {10, 10, 10}, coverage(box));
  for (int s = 0; s < 5; ++s) {  // strokes like a line of text
    double stroke = std::max(std::abs(x - (112.0 + s * 14)) - 1.5, std::abs(y - 98.0) - 12.0);
    c = mix(c, {0, 0, 0}, coverage(stroke));
  }
  return c;
}

// Sets the jump point and owns no C++ objects, so a libpng error (reported
// by libpng's default handler) skips no destructor; returns false after one.
// `row` holds 3 × width bytes.
bool encode(png_structp png, png_infop info, std::FILE* f, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = pixel(x, y);
      row[3 * x] = static_cast<png_byte>(std::lround(c.r));
      row[3 * x + 1] = static_cast<png_byte>(std::lround(c.g));
      row[3 * x + 2] = static_cast<png_byte>(std::lround(c.b));
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: make_sample output.png\n", stderr);
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(3 * width);
  const bool encoded = info && encode(png, info, f, row.data());
  png_destroy_write_struct(&png, &info);
  if (!encoded) {
    std::fputs("make_sample: cannot encode the picture\n", stderr);
    std::fclose(f);
    return 1;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
