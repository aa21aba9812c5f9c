// The box blur along rows: every sample becomes the sum of the quotients
// (sample ÷ (2r + 1), truncated toward zero) over the 2r + 1 columns centred
// on it, the row's end samples standing for the columns beyond its ends.
#pragma once

#include <cstdint>

#include "working_image.h"

namespace pixmill {

// One pass of radius `pixels`; a radius of 0 or less changes nothing.
void blurbox(WorkingImage& working, int32_t pixels);

// `count` passes of radius `pixels`; a count of 0 or less runs none.
void gaussian(WorkingImage& working, int32_t count, int32_t pixels);

}  // namespace pixmill
