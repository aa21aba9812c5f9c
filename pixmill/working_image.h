// The working image of a pixmill run: xs × ys signed 32-bit samples in
// row-major order, top row first. An 8-bit grey level g is the sample
// g × 65793, so black is 0 and white is 16777215.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace pixmill {

// A heap block of pixels (samples, or 8-bit grey levels) that can be resized
// in place (realloc), so adding or removing rows never copies more than the
// C library has to.
template <typename Pixel>
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Uninitialised pixels; throws std::bad_alloc on failure.
  explicit PixelBuffer(size_t count) { resize(count); }

  Pixel* data() { return pixels_.get(); }
  const Pixel* data() const { return pixels_.get(); }
  size_t size() const { return count_; }
  Pixel& operator[](size_t i) { return pixels_[i]; }
  const Pixel& operator[](size_t i) const { return pixels_[i]; }

  // Keeps the first min(old, new) pixels; new ones are uninitialised.
  // Throws std::bad_alloc (and keeps the old block) on failure.
  void resize(size_t count);

  // Gives the whole pages among pixels [first, first + count) back to the
  // system: they are not read again (they would read as zero).
  void release(size_t first, size_t count);

 private:
  struct Release {
    void operator()(Pixel* p) const { std::free(p); }
  };
  std::unique_ptr<Pixel[], Release> pixels_;
  size_t count_ = 0;
};

using SampleBuffer = PixelBuffer<int32_t>;
using ByteBuffer = PixelBuffer<uint8_t>;

struct WorkingImage {
  SampleBuffer image;
  size_t xs = 0;  // width in samples
  size_t ys = 0;  // number of rows

  int32_t* row(size_t y) { return image.data() + y * xs; }
  const int32_t* row(size_t y) const { return image.data() + y * xs; }
};

// The largest number of rows or columns: both stay within signed 32 bits.
constexpr size_t max_side = INT32_MAX;

// The memory a working image of xs × ys samples takes with a table of its
// rows, as the reader counts it before it allocates: UINT64_MAX when that
// does not fit in 64 bits.
uint64_t working_memory(size_t xs, size_t ys);

}  // namespace pixmill
