// PNG row filters for 8-bit grey (one byte per pixel), and the choice of
// filter that libpng 1.6 makes when all five are allowed: for each row, the
// filter whose filtered bytes, taken as signed, have the least sum of
// absolute values, trying None, Sub, Up, Average and Paeth in that order and
// keeping the first of equal sums.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

enum FilterType : uint8_t { filter_none = 0, filter_sub = 1, filter_up = 2, filter_average = 3, filter_paeth = 4 };

// The filter types a row may use: bit t set for type t.
using FilterSet = unsigned;
constexpr FilterSet all_filter_types = 0x1F;

// The filters libpng tries in an image of xs × ys: all five, but only None
// and Up in a single column and only None and Sub in a single row (so a
// 1 × 1 image uses None).
FilterSet filters_for_image(size_t xs, size_t ys);

// The filter type libpng chooses for `row` (xs bytes) among `allowed`;
// `above` is the unfiltered row above it, or nullptr for the top row (whose
// row above counts as zeros).
FilterType choose_filter(const uint8_t* row, const uint8_t* above, size_t xs, FilterSet allowed);

// Bytes begin … end − 1 of `row` filtered with `type`, into out[0 …].
void apply_filter(FilterType type, const uint8_t* row, const uint8_t* above, size_t begin, size_t end, uint8_t* out);

// The filtered byte stream of consecutive rows, as it goes into the image
// data: for each row its filter type byte, then its xs filtered bytes. Made
// on demand in pieces of any size, so that no whole row or image of
// filtered bytes needs to be held.
class FilteredRows {
 public:
  // `rows`: `count` rows of xs bytes, one after the other; `above`: the row
  // above the first one, or nullptr when the first is the image's top row.
  FilteredRows(const uint8_t* above, const uint8_t* rows, size_t count, size_t xs, FilterSet allowed);

  // Passes over the next `bytes` of the stream; whole rows are not filtered.
  void skip(size_t bytes);
  // The next bytes of the stream, at most `capacity`; 0 at the end.
  size_t read(uint8_t* out, size_t capacity);

 private:
  void next_row();

  const uint8_t* above_;
  const uint8_t* row_;
  size_t rows_left_;
  const size_t xs_;
  const FilterSet allowed_;
  size_t position_ = 0;  // in the current row's xs + 1 bytes; 0 is its type byte
  bool chosen_ = false;  // type_ holds the current row's filter
  FilterType type_ = filter_none;
};

}  // namespace pixmill
