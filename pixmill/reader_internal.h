// The reader's widening step, for its tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

// Byte i of `grey` × 65793 into sample i of `image`.
void widen(const uint8_t* grey, int32_t* image, size_t count);

// Where the reader decodes the bytes of an image of `count` samples: the
// last quarter of its sample buffer, so that no second buffer is needed.
uint8_t* decoded_bytes(int32_t* image, size_t count);

// widen() from decoded_bytes(image, count) into the same buffer.
void widen_in_place(int32_t* image, size_t count);

}  // namespace pixmill
