// The box blur exactly as the command language describes it: a temporary
// line of xs + 2r quotients and a running sum. Only usable for small radii;
// the reference for the fast blurs along the rows and the columns.
#pragma once

#include <cstdint>
#include <vector>

namespace pixmill {

inline std::vector<int32_t> reference_pass(const std::vector<int32_t>& row, int64_t r) {
  if (r <= 0) return row;
  const int64_t d = 2 * r + 1;
  std::vector<int64_t> templine;
  for (int64_t i = 0; i < r; ++i) templine.push_back(row.front() / d);
  for (int32_t s : row) templine.push_back(s / d);
  for (int64_t i = 0; i < r; ++i) templine.push_back(row.back() / d);
  int64_t val = 0;
  for (int64_t i = 0; i < 2 * r; ++i) val += templine[static_cast<size_t>(i)];
  std::vector<int32_t> out(row.size());
  for (size_t x = 0; x < row.size(); ++x) {
    val += templine[x + static_cast<size_t>(2 * r)];
    out[x] = static_cast<int32_t>(val);
    val -= templine[x];
  }
  return out;
}

inline std::vector<int32_t> reference_passes(std::vector<int32_t> row, int64_t passes, int64_t r) {
  for (int64_t p = 0; p < passes; ++p) row = reference_pass(row, r);
  return row;
}

}  // namespace pixmill
