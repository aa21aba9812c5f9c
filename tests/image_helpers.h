// Small working images for the operation tests.
#pragma once

#include <vector>

#include "working_image.h"

namespace pixmill {

inline WorkingImage make_image(const std::vector<std::vector<int32_t>>& rows) {
  WorkingImage w;
  w.ys = rows.size();
  w.xs = rows.empty() ? 0 : rows[0].size();
  w.image = SampleBuffer(w.xs * w.ys);
  for (size_t y = 0; y < w.ys; ++y) {
    for (size_t x = 0; x < w.xs; ++x) w.image[y * w.xs + x] = rows[y][x];
  }
  return w;
}

inline std::vector<std::vector<int32_t>> rows_of(const WorkingImage& w) {
  std::vector<std::vector<int32_t>> rows(w.ys);
  for (size_t y = 0; y < w.ys; ++y) rows[y].assign(w.row(y), w.row(y) + w.xs);
  return rows;
}

}  // namespace pixmill
