// A scalar transcription of libpng 1.6's png_write_find_filter for one byte
// per pixel and all five filters, as a reference for the writer's filter
// choice in bench/writer_ops. Each candidate is filtered into a spare row
// while its sum is formed, and given up once the sum exceeds the best so
// far. Built at -O2, as libpng itself is (at -O3 GCC makes this scalar code
// about twice as slow).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LibpngStyleFilter {
 public:
  explicit LibpngStyleFilter(size_t width);

  // The chosen row: its filter type byte, then the filtered bytes.
  // `previous` is the row above, zeros above the top row.
  const uint8_t* filter(const uint8_t* row, const uint8_t* previous);

 private:
  template <int type>
  size_t filter_into(const uint8_t* row, const uint8_t* previous, size_t mins);

  size_t width_;
  std::vector<uint8_t> none_, try_, spare_;
};
