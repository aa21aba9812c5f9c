// Where an image's rows of 8-bit grey levels come from, in order, top row
// first: the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

class GreyRowSource {
 public:
  virtual ~GreyRowSource() = default;
  // The next `count` rows of the image's width, consecutive at `rows`.
  virtual void read_rows(uint8_t* rows, size_t count) = 0;
  // After the last row: reads and checks the rest of the input.
  virtual void finish() = 0;
};

}  // namespace pixmill
