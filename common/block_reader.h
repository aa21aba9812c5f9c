// An input read in large blocks into a buffer of its own, for libpng and for
// the image-data reader alike: one read call a MiB instead of one for each
// few KiB of stdio's buffer, and bytes that can be used where they lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace pixmill {

class BlockReader {
 public:
  static constexpr size_t default_block = size_t{1} << 20;

  // Reads `stream` (which stays the caller's) from where it stands.
  explicit BlockReader(std::FILE* stream, size_t block = default_block);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Copies the next `count` bytes; fewer only at the end of the input or
  // after a read error.
  size_t read(uint8_t* to, size_t count);
  // The bytes read ahead and not yet taken: at least `wanted` of them (up to
  // the block size) unless the input ends first; empty at its end.
  std::span<const uint8_t> available(size_t wanted = 1);
  // Takes `count` of the bytes available() gave.
  void take(size_t count) { next_ += count; }

  // Whether the stream can be read again from where the reader started.
  bool can_rewind() const { return start_ >= 0; }
  // Reads again from the start; false when the stream cannot seek.
  bool rewind();

 private:
  std::FILE* stream_;
  size_t block_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t next_ = 0, end_ = 0;  // the bytes not yet taken: [next_, end_)
  long start_ = -1;            // the stream's position at the start
};

}  // namespace pixmill
