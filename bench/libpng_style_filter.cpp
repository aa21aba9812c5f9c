#include "libpng_style_filter.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

unsigned cost(unsigned v) { return v < 128 ? v : 256 - v; }

}  // namespace

LibpngStyleFilter::LibpngStyleFilter(size_t width)
    : width_(width), none_(width + 1), try_(width + 1), spare_(width + 1) {}

const uint8_t* LibpngStyleFilter::filter(const uint8_t* row, const uint8_t* previous) {
  // None: libpng has the row in its row buffer already, after the type byte.
  none_[0] = 0;
  std::memcpy(none_.data() + 1, row, width_);
  size_t mins = 0;
  for (size_t i = 0; i < width_; ++i) mins += cost(row[i]);
  const uint8_t* best = none_.data();
  const auto consider = [&](size_t sum) {
    if (sum < mins) {
      mins = sum;
      std::swap(try_, spare_);
      best = spare_.data();
    }
  };
  consider(filter_into<1>(row, previous, mins));
  consider(filter_into<2>(row, previous, mins));
  consider(filter_into<3>(row, previous, mins));
  consider(filter_into<4>(row, previous, mins));
  return best;
}

// One function per filter type, as in libpng: the first byte (no left
// neighbour), then the rest while the sum stays at or below the best.
template <int type>
size_t LibpngStyleFilter::filter_into(const uint8_t* row, const uint8_t* previous, size_t mins) {
  uint8_t* out = try_.data() + 1;
  try_[0] = type;
  unsigned first = row[0];
  if constexpr (type == 2 || type == 4) first = static_cast<uint8_t>(row[0] - previous[0]);
  if constexpr (type == 3) first = static_cast<uint8_t>(row[0] - (previous[0] >> 1));
  out[0] = static_cast<uint8_t>(first);
  size_t sum = cost(first);
  for (size_t i = 1; i < width_; ++i) {
    unsigned v;
    if constexpr (type == 1) {
      v = static_cast<uint8_t>(row[i] - row[i - 1]);
    } else if constexpr (type == 2) {
      v = static_cast<uint8_t>(row[i] - previous[i]);
    } else if constexpr (type == 3) {
      v = static_cast<uint8_t>(row[i] - ((row[i - 1] + previous[i]) >> 1));
    } else {
      const int a = row[i - 1], b = previous[i], c = previous[i - 1];
      const int p = b - c, q = a - c;
      const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
      v = static_cast<uint8_t>(row[i] - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
    }
    out[i] = static_cast<uint8_t>(v);
    sum += cost(v);
    if (sum > mins) break;
  }
  return sum;
}
