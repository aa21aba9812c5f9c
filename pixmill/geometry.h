// Operations that rearrange samples or change the number of rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command.h"

namespace pixmill {

// Transposition about the main diagonal, as a whole-image command: the new
// image is ys wide and xs high, and the old row y becomes its column y.
extern const Gather flip;

// Reverses each of `count` rows of `xs` samples.
void mirror(int32_t* rows, size_t xs, size_t count);

// `lines` rows of `value` added at the bottom of `ys` rows; none when
// lines <= 0.
RowChange append(size_t ys, int32_t lines, int32_t value);

// `lines` rows removed at the bottom of `ys` rows; none when lines < 0 or
// lines >= ys.
RowChange detract(size_t ys, int32_t lines);

}  // namespace pixmill
