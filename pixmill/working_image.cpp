#include "working_image.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace pixmill {
namespace {

// Large images are walked with strides (flip) and touched page by page:
// transparent huge pages cut the TLB misses and page faults several-fold
// where the system offers them on request. A hint only; failure is harmless.
void advise_huge_pages(void* block, size_t bytes) {
  constexpr uintptr_t huge_page = 2u << 20;
  if (bytes < 4 * huge_page) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge_page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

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

void SampleBuffer::release(size_t first, size_t count) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(samples_.get() + first);
  const uintptr_t start = (from + page - 1) & ~(page - 1);
  const uintptr_t end = (from + count * sizeof(int32_t)) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void SampleBuffer::resize(size_t count) {
  if (count > SIZE_MAX / sizeof(int32_t)) throw std::bad_alloc();
  const bool fresh = !samples_;
  size_t bytes = count * sizeof(int32_t);
  void* block = std::realloc(samples_.get(), bytes ? bytes : sizeof(int32_t));
  if (!block) throw std::bad_alloc();
  (void)samples_.release();
  samples_.reset(static_cast<int32_t*>(block));
  count_ = count;
  if (fresh) advise_huge_pages(block, bytes);  // resizing a hinted block is slow
}

}  // namespace pixmill
