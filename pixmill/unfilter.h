// PNG's row filters undone: a row's stored bytes from its filtered bytes
// and the stored bytes of the row above (zeros above the first row).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

// Undoes filter `filter` (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) on the
// `row_bytes` bytes at `row`, in place, with `previous` the row above and
// `pixel_bytes` the bytes of a pixel (1 for depths below 8). Returns false,
// changing nothing, for a filter byte above 4.
bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t row_bytes, size_t pixel_bytes);

// `count` rows, each its filter byte and `row_bytes` bytes, `stride` bytes
// apart, the first below `previous`: unfiltered in place as unfilter_row()
// does them one after the other. Returns false at the first filter byte
// above 4, leaving that row and those after it.
bool unfilter_rows(uint8_t* rows, size_t stride, size_t count, const uint8_t* previous, size_t row_bytes,
                   size_t pixel_bytes);

// The same, byte by byte as the PNG format defines the filters: the
// reference the fast forms are tested against.
bool unfilter_row_reference(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t row_bytes,
                            size_t pixel_bytes);

}  // namespace pixmill
