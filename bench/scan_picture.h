// The scan-like grey picture of bench/make_inputs at side × side, drawn in
// memory once per size (on every CPU) for the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "pictures.h"
#include "thread_counts.h"
#include "worker_pool.h"

inline const std::vector<uint8_t>& scan_picture(size_t side) {
  static std::map<size_t, std::vector<uint8_t>> pictures;
  auto it = pictures.find(side);
  if (it != pictures.end()) return it->second;
  std::vector<uint8_t> pixels(side * side);
  const int n = static_cast<int>(side);
  pixmill::WorkerPool(all_threads()).run_all(side, [&](size_t y) {
    for (size_t x = 0; x < side; ++x) {
      pixels[y * side + x] = pictures::grey_level(pictures::scan_pixel(static_cast<int>(x), static_cast<int>(y), n));
    }
  });
  return pictures.emplace(side, std::move(pixels)).first->second;
}
