// Deterministic benchmark inputs.
//
// Usage: make_inputs SIZE scan|flat rgb|grey gamma|nogamma output.png
//   scan: gradients, shapes, text-like strokes and mild noise, like a scan;
//   flat: large flat regions with anti-aliased edges, like artwork.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
double cover(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

uint32_t mix_bits(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

Rgb scan_pixel(int x, int y, int n) {
  const double u = double(x) / n, v = double(y) / n;
  Rgb c = mix({235, 230, 215}, {190, 180, 160}, 0.5 * u + 0.5 * v);  // paper with shading
  c = mix(c, {120, 60, 40}, cover((std::hypot(u - 0.3, v - 0.3) - 0.15) * n));
  c = mix(c, {40, 80, 140}, cover((std::max(std::abs(u - 0.7), std::abs(v - 0.25)) - 0.12) * n));
  // Lines of "text": short dark strokes on a baseline grid.
  const int line = n / 40, col = n / 120;
  if (v > 0.55 && v < 0.95 && u > 0.08 && u < 0.92 && (y % line) < line / 2) {
    const int cell = x / std::max(col, 1);
    if (mix_bits(static_cast<uint32_t>(cell), static_cast<uint32_t>(y / line)) % 3 != 0 &&
        (x % std::max(col, 1)) < col / 3 + 1) {
      c = mix(c, {20, 20, 25}, 0.9);
    }
  }
  const double noise = (mix_bits(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) % 9) - 4.0;
  return {c.r + noise, c.g + noise, c.b + noise};
}

Rgb flat_pixel(int x, int y, int n) {
  const double u = double(x) / n, v = double(y) / n;
  Rgb c{250, 250, 250};
  c = mix(c, {30, 120, 200}, cover((std::hypot(u - 0.35, v - 0.4) - 0.25) * n));
  c = mix(c, {240, 180, 20}, cover((std::max(std::abs(u - 0.7), std::abs(v - 0.7)) - 0.2) * n));
  c = mix(c, {20, 20, 20}, cover((std::abs(u + v - 1.0) / std::sqrt(2.0) - 0.01) * n));
  return c;
}

png_byte level(double v) { return static_cast<png_byte>(std::lround(std::clamp(v, 0.0, 255.0))); }

struct Picture {
  int n;
  bool scan, rgb, gamma;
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
      Rgb c = p.scan ? scan_pixel(x, y, p.n) : flat_pixel(x, y, p.n);
      if (p.rgb) {
        row[3 * x] = level(c.r), row[3 * x + 1] = level(c.g), row[3 * x + 2] = level(c.b);
      } else {
        row[x] = level(0.2109375 * c.r + 0.71484375 * c.g + 0.07421875 * c.b);
      }
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("Usage: make_inputs SIZE scan|flat rgb|grey gamma|nogamma output.png\n", stderr);
    return 1;
  }
  const Picture picture{std::atoi(argv[1]), std::strcmp(argv[2], "scan") == 0, std::strcmp(argv[3], "rgb") == 0,
                        std::strcmp(argv[4], "gamma") == 0};
  std::FILE* f = std::fopen(argv[5], "wb");
  if (picture.n <= 0 || !f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(picture.n) * 3);
  const bool encoded = info && encode(png, info, f, picture, row.data());
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && encoded ? 0 : 1;
}
