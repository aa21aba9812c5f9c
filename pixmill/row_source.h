// Where an image's rows of 8-bit grey levels come from, in order, top row
// first: the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace pixmill {

// Rows a source has handed over for a band of levels: already there, or
// still to be made levels, which any thread may do.
class TakenRows {
 public:
  TakenRows() = default;  // the levels are in place
  explicit TakenRows(std::function<void(uint8_t*)> make) : make_(std::move(make)) {}

  bool pending() const { return static_cast<bool>(make_); }
  // Writes the levels at `levels` (where take_rows was told they go), once.
  void make_levels(uint8_t* levels) {
    if (!make_) return;
    make_(levels);
    make_ = nullptr;
  }

 private:
  std::function<void(uint8_t*)> make_;
};

class GreyRowSource {
 public:
  virtual ~GreyRowSource() = default;
  // The next `count` rows of the image's width, consecutive at `rows`.
  virtual void read_rows(uint8_t* rows, size_t count) = 0;
  // The next `count` rows for `rows`: read there now, or handed over to be
  // made levels later, on any thread, before the next finish().
  virtual TakenRows take_rows(uint8_t* rows, size_t count) {
    read_rows(rows, count);
    return {};
  }
  // After the last row: reads and checks the rest of the input.
  virtual void finish() = 0;
};

}  // namespace pixmill
