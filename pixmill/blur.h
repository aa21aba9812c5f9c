// The box blur along rows: every sample becomes the sum of the quotients
// (sample ÷ (2r + 1), truncated toward zero) over the 2r + 1 columns centred
// on it, the row's end samples standing for the columns beyond its ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

// One pass of radius `pixels` over `count` rows of `xs` samples; a radius of
// 0 or less changes nothing.
void blurbox(int32_t* rows, size_t xs, size_t count, int32_t pixels);

// `passes` passes of radius `pixels`; a count of 0 or less runs none.
void gaussian(int32_t* rows, size_t xs, size_t count, int32_t passes, int32_t pixels);

}  // namespace pixmill
