// 8-bit grey pictures for the writer's tests: the benchmark pictures of
// bench/make_inputs drawn at test sizes, and a few that make filter sums tie.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/pictures.h"

struct Grey {
  size_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows, top first
};

enum class Kind { scan, flat, noise, constant, ramp };

// Scan and flat artwork are drawn at the scale of the larger side.
inline Grey picture(Kind kind, size_t width, size_t height) {
  Grey g{width, height, std::vector<uint8_t>(width * height)};
  const int n = static_cast<int>(std::max(width, height));
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const int xi = static_cast<int>(x), yi = static_cast<int>(y);
      uint8_t& v = g.pixels[y * width + x];
      switch (kind) {
        case Kind::scan:
          v = pictures::grey_level(pictures::scan_pixel(xi, yi, n));
          break;
        case Kind::flat:
          v = pictures::grey_level(pictures::flat_pixel(xi, yi, n));
          break;
        case Kind::noise:
          v = static_cast<uint8_t>(pictures::mix_bits(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
          break;
        case Kind::constant:
          v = 200;
          break;
        case Kind::ramp:
          v = static_cast<uint8_t>(3 * x + 5 * y);
          break;
      }
    }
  }
  return g;
}
