// Operations that rearrange samples or change the number of rows.
#pragma once

#include <cstdint>

#include "working_image.h"

namespace pixmill {

void flip(WorkingImage& working);    // transpose about the main diagonal
void mirror(WorkingImage& working);  // reverse every row
// Adds `lines` rows of `value` at the bottom; nothing when lines <= 0.
void append(WorkingImage& working, int32_t lines, int32_t value);
// Removes `lines` rows at the bottom; nothing when lines < 0 or lines >= ys.
void detract(WorkingImage& working, int32_t lines);

}  // namespace pixmill
