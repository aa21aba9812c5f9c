// Where an image's rows of 8-bit grey levels go, in order, top row first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmill {

class GreyRowSink {
 public:
  virtual ~GreyRowSink() = default;
  // `count` consecutive rows of the image's width, row-major at `rows`.
  virtual void put_rows(const uint8_t* rows, size_t count) = 0;
};

}  // namespace pixmill
