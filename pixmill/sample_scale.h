// The sample scale: an 8-bit grey level g is the sample g × 65793 (the byte
// repeated in bits 0–7, 8–15 and 16–23), and a sample is written as its
// bits 16–23, wrapping, never saturated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

constexpr uint32_t widening_factor = 65793;  // 0x10101
constexpr int32_t white_sample = 16777215;   // 0xFFFFFF

// Byte i of `grey` × 65793 into sample i of `samples`.
inline void widen(const uint8_t* grey, int32_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int32_t>(grey[i] * widening_factor);
}

// Bits 16–23 of sample i into byte i of `grey`.
inline void narrow(const int32_t* samples, uint8_t* grey, size_t count) {
  for (size_t i = 0; i < count; ++i) grey[i] = static_cast<uint8_t>(static_cast<uint32_t>(samples[i]) >> 16);
}

}  // namespace pixmill
