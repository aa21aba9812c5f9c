// ISA-L, loaded when an image is first decoded with it rather than when the
// program starts: a small run, which libpng decodes, does not pay for
// mapping another library.
#pragma once

#include <cstdint>

struct inflate_state;

namespace pixmill {

struct IsalFunctions {
  void (*inflate_init)(inflate_state* state);
  int (*inflate)(inflate_state* state);
  // zlib's and PNG's CRC-32, continued from `crc` (0 to start).
  uint32_t (*crc32)(uint32_t crc, const unsigned char* bytes, uint64_t length);
};

// The library's functions, loaded on the first call; null when the library
// cannot be loaded (then libpng decodes every image).
const IsalFunctions* isal_functions();

}  // namespace pixmill
