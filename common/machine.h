// What the tools ask of the machine they run on.
#pragma once

#include <cstdint>

namespace pixmill {

// The machine's physical memory in bytes; UINT64_MAX when the system does
// not say.
uint64_t physical_memory();

}  // namespace pixmill
