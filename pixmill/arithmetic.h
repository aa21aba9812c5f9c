// Operations that replace every sample by a function of itself alone, on
// `count` consecutive samples in place. All arithmetic is signed 32-bit two's
// complement with wrap-around.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

void clip(int32_t* samples, size_t count);                        // to 0 … 16777215
void threshold(int32_t* samples, size_t count, int32_t param);    // below: 0, else white
void mul(int32_t* samples, size_t count, int32_t param);          // wraps
void add(int32_t* samples, size_t count, int32_t param);          // wraps
void divide(int32_t* samples, size_t count, int32_t param);       // truncates; nothing for 0
void right_shift(int32_t* samples, size_t count, int32_t param);  // arithmetic, by param mod 32
void left_shift(int32_t* samples, size_t count, int32_t param);   // by param mod 32

}  // namespace pixmill
