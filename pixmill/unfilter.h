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

// The same, byte by byte as the PNG format defines the filters: the
// reference the fast forms are tested against.
bool unfilter_row_reference(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t row_bytes,
                            size_t pixel_bytes);

}  // namespace pixmill
