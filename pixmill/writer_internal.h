// The writer's narrowing step, for its tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

// Bits 16–23 of sample i into byte i of `grey`.
void narrow(const int32_t* image, uint8_t* grey, size_t count);

}  // namespace pixmill
