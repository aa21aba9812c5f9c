#include "block_reader.h"

#include <algorithm>
#include <cstring>

namespace pixmill {

BlockReader::BlockReader(std::FILE* stream, size_t block)
    : stream_(stream), block_(block), buffer_(new uint8_t[block]), start_(std::ftell(stream)) {}

size_t BlockReader::read(uint8_t* to, size_t count) {
  size_t done = 0;
  while (done < count) {
    const std::span<const uint8_t> bytes = available(1);
    if (bytes.empty()) break;
    const size_t n = std::min(bytes.size(), count - done);
    std::memcpy(to + done, bytes.data(), n);
    take(n);
    done += n;
  }
  return done;
}

std::span<const uint8_t> BlockReader::available(size_t wanted) {
  wanted = std::min(wanted, block_);
  if (end_ - next_ < wanted) {
    // Keep what is left at the front and fill the rest of the block.
    std::memmove(buffer_.get(), buffer_.get() + next_, end_ - next_);
    end_ -= next_;
    next_ = 0;
    while (end_ < wanted) {
      const size_t got = std::fread(buffer_.get() + end_, 1, block_ - end_, stream_);
      if (got == 0) break;
      end_ += got;
    }
  }
  return {buffer_.get() + next_, end_ - next_};
}

bool BlockReader::rewind() {
  if (start_ < 0 || std::fseek(stream_, start_, SEEK_SET) != 0) return false;
  std::clearerr(stream_);
  next_ = end_ = 0;
  return true;
}

}  // namespace pixmill
