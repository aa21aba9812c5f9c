// Operations that replace every sample by a function of itself alone.
// All arithmetic is signed 32-bit two's complement with wrap-around.
#pragma once

#include <cstdint>

#include "working_image.h"

namespace pixmill {

void clip(WorkingImage& working);                        // to 0 … 16777215
void threshold(WorkingImage& working, int32_t param);    // below: 0, else white
void mul(WorkingImage& working, int32_t param);          // wraps
void add(WorkingImage& working, int32_t param);          // wraps
void divide(WorkingImage& working, int32_t param);       // truncates; 0 changes nothing
void right_shift(WorkingImage& working, int32_t param);  // arithmetic, by param mod 32
void left_shift(WorkingImage& working, int32_t param);   // by param mod 32

}  // namespace pixmill
