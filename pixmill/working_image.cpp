#include "working_image.h"

#include <new>

void SampleBuffer::resize(size_t count) {
  if (count > SIZE_MAX / sizeof(int32_t)) throw std::bad_alloc();
  size_t bytes = count * sizeof(int32_t);
  void* block = std::realloc(samples_.get(), bytes ? bytes : sizeof(int32_t));
  if (!block) throw std::bad_alloc();
  (void)samples_.release();
  samples_.reset(static_cast<int32_t*>(block));
  count_ = count;
}
