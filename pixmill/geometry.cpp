#include "geometry.h"

#include <algorithm>

namespace pixmill {

namespace {

// Side of the blocks a band is transposed through, a buffer in L1 cache
// (16 KiB): of 16, 32, 64 and 128, 64 measured fastest at 8192² (bench/ops).
constexpr size_t tile = 64;

// to[x][y] = from[y][x] for a block of `rows` × tile samples whose rows are
// `from_stride` and `to_stride` samples apart. Both the reads and the
// writes run along whole rows of the block; the transposition itself
// happens in the buffer.
template <typename Pixel>
void transpose_tile(const Pixel* from, size_t from_stride, size_t rows, Pixel* to, size_t to_stride) {
  Pixel block[tile][tile];
  for (size_t y = 0; y < rows; ++y)
    for (size_t x = 0; x < tile; ++x) block[x][y] = from[y * from_stride + x];
  for (size_t x = 0; x < tile; ++x)
    for (size_t y = 0; y < rows; ++y) to[x * to_stride + y] = block[x][y];
}

Shape transposed_shape(Shape from) { return {from.ys, from.xs}; }

// Rows [first, first + count) of the old image become columns of the new
// one, to.xs (the old number of rows) wide. Tile by tile, so that the rows
// read and the rows written stay in cache; a partial tile at the right edge
// is copied sample by sample.
template <typename Pixel>
void place_transposed(const Pixel* rows, size_t first, size_t count, Shape from, Pixel* image, Shape to) {
  const size_t xs = from.xs, new_xs = to.xs;
  for (size_t y0 = 0; y0 < count; y0 += tile) {
    const size_t y1 = std::min(count, y0 + tile);
    size_t x0 = 0;
    for (; x0 + tile <= xs; x0 += tile) {
      transpose_tile(rows + y0 * xs + x0, xs, y1 - y0, image + x0 * new_xs + first + y0, new_xs);
    }
    for (size_t x = x0; x < xs; ++x) {
      for (size_t y = y0; y < y1; ++y) image[x * new_xs + first + y] = rows[y * xs + x];
    }
  }
}

}  // namespace

const Gather flip{transposed_shape, place_transposed<int32_t>, place_transposed<uint8_t>};

void mirror(int32_t* rows, size_t xs, size_t count) {
  for (size_t y = 0; y < count; ++y) std::reverse(rows + y * xs, rows + (y + 1) * xs);
}

RowChange append(size_t ys, int32_t lines, int32_t value) {
  if (lines <= 0) return {ys, 0, 0};
  return {ys, static_cast<size_t>(lines), value};
}

RowChange detract(size_t ys, int32_t lines) {
  if (lines < 0 || static_cast<size_t>(lines) >= ys) return {ys, 0, 0};
  return {ys - static_cast<size_t>(lines), 0, 0};
}

}  // namespace pixmill
