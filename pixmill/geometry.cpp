#include "geometry.h"

#include <algorithm>
#include <new>

#include "failure.h"

namespace pixmill {
namespace {

// Side of the blocks flip transposes through a buffer in L1 cache (16 KiB):
// of 16, 32, 64 and 128, 64 measured fastest at 8192² (bench/ops).
constexpr size_t tile = 64;

// to[x][y] = from[y][x] for a tile × tile block whose rows are `from_stride`
// and `to_stride` samples apart. Both the reads and the writes run along
// whole rows of the block; the transposition itself happens in the buffer.
void transpose_tile(const int32_t* from, size_t from_stride, int32_t* to, size_t to_stride) {
  int32_t block[tile][tile];
  for (size_t y = 0; y < tile; ++y)
    for (size_t x = 0; x < tile; ++x) block[x][y] = from[y * from_stride + x];
  for (size_t x = 0; x < tile; ++x)
    for (size_t y = 0; y < tile; ++y) to[x * to_stride + y] = block[x][y];
}

}  // namespace

void flip(WorkingImage& working) {
  const size_t xs = working.xs, ys = working.ys;
  SampleBuffer transposed;
  try {
    transposed = SampleBuffer(xs * ys);
  } catch (const std::bad_alloc&) {
    throw Failure("Out of memory when flipping.\n");
  }
  // Tile by tile, so that the rows read and the rows written stay in cache;
  // partial tiles at the right and bottom edges are copied sample by sample.
  const int32_t* from = working.image.data();
  int32_t* to = transposed.data();
  for (size_t y0 = 0; y0 < ys; y0 += tile) {
    const size_t y1 = std::min(ys, y0 + tile);
    for (size_t x0 = 0; x0 < xs; x0 += tile) {
      const size_t x1 = std::min(xs, x0 + tile);
      if (y1 - y0 == tile && x1 - x0 == tile) {
        transpose_tile(from + y0 * xs + x0, xs, to + x0 * ys + y0, ys);
        continue;
      }
      for (size_t x = x0; x < x1; ++x) {
        for (size_t y = y0; y < y1; ++y) to[x * ys + y] = from[y * xs + x];
      }
    }
  }
  working.image = std::move(transposed);
  working.xs = ys;
  working.ys = xs;
}

void mirror(WorkingImage& working) {
  for (size_t y = 0; y < working.ys; ++y) {
    int32_t* row = working.row(y);
    std::reverse(row, row + working.xs);
  }
}

void append(WorkingImage& working, int32_t lines, int32_t value) {
  if (lines <= 0) return;
  const size_t added = static_cast<size_t>(lines);
  const size_t old_count = working.xs * working.ys;
  size_t new_rows = working.ys + added;
  size_t new_count = 0;
  try {
    if (new_rows > max_side || __builtin_mul_overflow(new_rows, working.xs, &new_count)) {
      throw std::bad_alloc();
    }
    working.image.resize(new_count);
  } catch (const std::bad_alloc&) {
    throw Failure("Out of memory when appending lines to the image.\n");
  }
  working.ys = new_rows;
  std::fill(working.image.data() + old_count, working.image.data() + new_count, value);
}

void detract(WorkingImage& working, int32_t lines) {
  if (lines < 0 || static_cast<size_t>(lines) >= working.ys) return;
  const size_t new_rows = working.ys - static_cast<size_t>(lines);
  try {
    working.image.resize(new_rows * working.xs);
  } catch (const std::bad_alloc&) {
    throw Failure("Out of memory at detract.\n");
  }
  working.ys = new_rows;
}

}  // namespace pixmill
