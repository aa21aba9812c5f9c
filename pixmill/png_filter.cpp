#include "png_filter.h"

#include <algorithm>
#include <cstdlib>

namespace pixmill {

namespace {

// Each filter as two functions of the unfiltered row r and the row above u:
// its byte 0 (no left neighbour, which counts as zero) and its byte i ≥ 1.
// They are written on bytes and small ints so that the loops below
// vectorise.

inline uint8_t minus(uint8_t x, unsigned prediction) { return static_cast<uint8_t>(x - prediction); }

struct None {
  static uint8_t first(const uint8_t* r, const uint8_t*) { return r[0]; }
  static uint8_t at(const uint8_t* r, const uint8_t*, size_t i) { return r[i]; }
};
struct Sub {
  static uint8_t first(const uint8_t* r, const uint8_t*) { return r[0]; }
  static uint8_t at(const uint8_t* r, const uint8_t*, size_t i) { return minus(r[i], r[i - 1]); }
};
struct Up {
  static uint8_t first(const uint8_t* r, const uint8_t* u) { return minus(r[0], u[0]); }
  static uint8_t at(const uint8_t* r, const uint8_t* u, size_t i) { return minus(r[i], u[i]); }
};
struct Average {
  static uint8_t first(const uint8_t* r, const uint8_t* u) { return minus(r[0], u[0] >> 1); }
  static uint8_t at(const uint8_t* r, const uint8_t* u, size_t i) {
    return minus(r[i], (unsigned{r[i - 1]} + u[i]) >> 1);
  }
};
// Average of the top row, whose row above is zeros (Up is then None, and
// Paeth is Sub).
struct AverageTop {
  static uint8_t first(const uint8_t* r, const uint8_t*) { return r[0]; }
  static uint8_t at(const uint8_t* r, const uint8_t*, size_t i) { return minus(r[i], r[i - 1] >> 1); }
};
struct Paeth {
  static uint8_t first(const uint8_t* r, const uint8_t* u) { return minus(r[0], u[0]); }
  static uint8_t at(const uint8_t* r, const uint8_t* u, size_t i) {
    const int16_t a = r[i - 1], b = u[i], c = u[i - 1];
    const int16_t p = static_cast<int16_t>(b - c), q = static_cast<int16_t>(a - c);
    const int16_t pa = static_cast<int16_t>(std::abs(p)), pb = static_cast<int16_t>(std::abs(q));
    const int16_t pc = static_cast<int16_t>(std::abs(p + q));
    const int16_t prediction = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    return minus(r[i], static_cast<unsigned>(prediction));
  }
};

// A filtered byte's distance from zero taken as signed: v < 128 ? v : 256 − v.
inline uint8_t cost(uint8_t v) { return std::min(v, static_cast<uint8_t>(0u - v)); }

// Costs are summed in blocks whose sum fits 32 bits (128 × 2^16 < 2^32),
// which keeps the inner loop's lanes narrow.
constexpr size_t sum_block = size_t{1} << 16;

template <typename Filter>
uint64_t cost_of(const uint8_t* r, const uint8_t* u, size_t xs) {
  uint64_t total = cost(Filter::first(r, u));
  for (size_t start = 1, stop; start < xs; start = stop) {
    stop = start + std::min(sum_block, xs - start);
    uint32_t sum = 0;
    for (size_t i = start; i < stop; ++i) sum += cost(Filter::at(r, u, i));
    total += sum;
  }
  return total;
}

template <typename Filter>
void filter_into(const uint8_t* r, const uint8_t* u, size_t begin, size_t end, uint8_t* out) {
  if (begin == 0 && end > 0) {
    *out++ = Filter::first(r, u);
    begin = 1;
  }
  for (size_t i = begin; i < end; ++i) out[i - begin] = Filter::at(r, u, i);
}

}  // namespace

FilterSet filters_for_image(size_t xs, size_t ys) {
  FilterSet set = all_filter_types;
  if (ys == 1) set &= ~((1u << filter_up) | (1u << filter_average) | (1u << filter_paeth));
  if (xs == 1) set &= ~((1u << filter_sub) | (1u << filter_average) | (1u << filter_paeth));
  return set;
}

FilterType choose_filter(const uint8_t* row, const uint8_t* above, size_t xs, FilterSet allowed) {
  const auto allows = [&](FilterType t) { return (allowed & (1u << t)) != 0; };
  if ((allowed & (allowed - 1)) == 0) {  // one filter: nothing to compare
    for (uint8_t t = filter_none; t <= filter_paeth; ++t) {
      if (allows(static_cast<FilterType>(t))) return static_cast<FilterType>(t);
    }
    return filter_none;
  }
  // The top row's Up equals None and its Paeth equals Sub, so they never win.
  uint64_t sums[5] = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  if (allows(filter_none)) sums[filter_none] = cost_of<None>(row, above, xs);
  if (allows(filter_sub)) sums[filter_sub] = cost_of<Sub>(row, above, xs);
  if (above) {
    if (allows(filter_up)) sums[filter_up] = cost_of<Up>(row, above, xs);
    if (allows(filter_average)) sums[filter_average] = cost_of<Average>(row, above, xs);
    if (allows(filter_paeth)) sums[filter_paeth] = cost_of<Paeth>(row, above, xs);
  } else {
    if (allows(filter_up)) sums[filter_up] = cost_of<None>(row, above, xs);
    if (allows(filter_average)) sums[filter_average] = cost_of<AverageTop>(row, above, xs);
    if (allows(filter_paeth)) sums[filter_paeth] = cost_of<Sub>(row, above, xs);
  }
  FilterType best = filter_none;
  for (uint8_t t = filter_sub; t <= filter_paeth; ++t) {
    if (sums[t] < sums[best]) best = static_cast<FilterType>(t);
  }
  return best;
}

void apply_filter(FilterType type, const uint8_t* row, const uint8_t* above, size_t begin, size_t end, uint8_t* out) {
  switch (type) {
    case filter_none:
      std::copy(row + begin, row + end, out);
      return;
    case filter_sub:
      return filter_into<Sub>(row, above, begin, end, out);
    case filter_up:
      if (!above) return apply_filter(filter_none, row, above, begin, end, out);
      return filter_into<Up>(row, above, begin, end, out);
    case filter_average:
      if (!above) return filter_into<AverageTop>(row, above, begin, end, out);
      return filter_into<Average>(row, above, begin, end, out);
    case filter_paeth:
      if (!above) return filter_into<Sub>(row, above, begin, end, out);
      return filter_into<Paeth>(row, above, begin, end, out);
  }
}

FilteredRows::FilteredRows(const uint8_t* above, const uint8_t* rows, size_t count, size_t xs, FilterSet allowed)
    : above_(above), row_(rows), rows_left_(count), xs_(xs), allowed_(allowed) {}

void FilteredRows::next_row() {
  above_ = row_;
  row_ += xs_;
  --rows_left_;
  position_ = 0;
  chosen_ = false;
}

void FilteredRows::skip(size_t bytes) {
  while (bytes > 0 && rows_left_ > 0) {
    const size_t step = std::min(bytes, xs_ + 1 - position_);
    position_ += step;
    bytes -= step;
    if (position_ == xs_ + 1) next_row();
  }
}

size_t FilteredRows::read(uint8_t* out, size_t capacity) {
  size_t done = 0;
  while (done < capacity && rows_left_ > 0) {
    if (!chosen_) {
      type_ = choose_filter(row_, above_, xs_, allowed_);
      chosen_ = true;
    }
    if (position_ == 0) {
      out[done++] = type_;
      position_ = 1;
    }
    const size_t step = std::min(capacity - done, xs_ + 1 - position_);
    apply_filter(type_, row_, above_, position_ - 1, position_ - 1 + step, out + done);
    done += step;
    position_ += step;
    if (position_ == xs_ + 1) next_row();
  }
  return done;
}

}  // namespace pixmill
