#include "working_image.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace pixmill {
namespace {

constexpr uintptr_t page = 4096;

}  // namespace

uint64_t working_memory(size_t xs, size_t ys) {
  uint64_t samples = 0, bytes = 0;
  if (__builtin_mul_overflow(uint64_t{xs}, uint64_t{ys}, &samples) ||
      __builtin_mul_overflow(samples, sizeof(int32_t), &bytes) ||
      __builtin_add_overflow(bytes, uint64_t{ys} * sizeof(void*), &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

template <typename Pixel>
void PixelBuffer<Pixel>::release(size_t first, size_t count) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(pixels_.get() + first);
  const uintptr_t start = (from + page - 1) & ~(page - 1);
  const uintptr_t end = (from + count * sizeof(Pixel)) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

template <typename Pixel>
void PixelBuffer<Pixel>::resize(size_t count) {
  if (count > SIZE_MAX / sizeof(Pixel)) throw std::bad_alloc();
  const size_t bytes = count * sizeof(Pixel);
  void* block = std::realloc(pixels_.get(), bytes ? bytes : sizeof(Pixel));
  if (!block) throw std::bad_alloc();
  (void)pixels_.release();
  pixels_.reset(static_cast<Pixel*>(block));
  count_ = count;
}

template class PixelBuffer<int32_t>;
template class PixelBuffer<uint8_t>;

}  // namespace pixmill
