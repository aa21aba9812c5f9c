// How the reader decodes a whole image into its own sample buffer, for its
// tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

// Where the reader decodes the bytes of an image of `count` samples: the
// last quarter of its sample buffer, so that no second buffer is needed.
uint8_t* decoded_bytes(int32_t* image, size_t count);

// widen() from decoded_bytes(image, count) into the same buffer.
void widen_in_place(int32_t* image, size_t count);

}  // namespace pixmill
