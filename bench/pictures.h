// The benchmark pictures, pixel by pixel, at any size n × n (and any part of
// one): shared by bench/make_inputs, the benchmarks and the tests.
//   scan: gradients, shapes, text-like strokes and mild noise, like a scan;
//   flat: large flat regions with anti-aliased edges, like artwork.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pictures {

struct Rgb {
  double r, g, b;
};

inline Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
inline double cover(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

inline uint32_t mix_bits(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

inline Rgb scan_pixel(int x, int y, int n) {
  const double u = double(x) / n, v = double(y) / n;
  Rgb c = mix({235, 230, 215}, {190, 180, 160}, 0.5 * u + 0.5 * v);  // paper with shading
  c = mix(c, {120, 60, 40}, cover((std::hypot(u - 0.3, v - 0.3) - 0.15) * n));
  c = mix(c, {40, 80, 140}, cover((std::max(std::abs(u - 0.7), std::abs(v - 0.25)) - 0.12) * n));
  // Lines of "text": short dark strokes on a baseline grid.
  const int line = n / 40, col = n / 120;
  if (v > 0.55 && v < 0.95 && u > 0.08 && u < 0.92 && (y % std::max(line, 1)) < line / 2) {
    const int cell = x / std::max(col, 1);
    if (mix_bits(static_cast<uint32_t>(cell), static_cast<uint32_t>(y / line)) % 3 != 0 &&
        (x % std::max(col, 1)) < col / 3 + 1) {
      c = mix(c, {20, 20, 25}, 0.9);
    }
  }
  const double noise = (mix_bits(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) % 9) - 4.0;
  return {c.r + noise, c.g + noise, c.b + noise};
}

inline Rgb flat_pixel(int x, int y, int n) {
  const double u = double(x) / n, v = double(y) / n;
  Rgb c{250, 250, 250};
  c = mix(c, {30, 120, 200}, cover((std::hypot(u - 0.35, v - 0.4) - 0.25) * n));
  c = mix(c, {240, 180, 20}, cover((std::max(std::abs(u - 0.7), std::abs(v - 0.7)) - 0.2) * n));
  c = mix(c, {20, 20, 20}, cover((std::abs(u + v - 1.0) / std::sqrt(2.0) - 0.01) * n));
  return c;
}

inline uint8_t level(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// The grey level of make_inputs' grey pictures.
inline uint8_t grey_level(Rgb c) { return level(0.2109375 * c.r + 0.71484375 * c.g + 0.07421875 * c.b); }

}  // namespace pictures
