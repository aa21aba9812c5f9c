#include "block_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace pixmill {

namespace {

// No more than a regular file holds from where it stands (a small file
// then costs no large allocation), and at least a few bytes.
size_t block_for(std::FILE* stream, size_t block) {
  struct stat info;
  const long at = std::ftell(stream);
  const int fd = fileno(stream);
  if (at < 0 || fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < at) return block;
  return std::clamp<size_t>(static_cast<size_t>(info.st_size - at), 64, block);
}

}  // namespace

BlockReader::BlockReader(std::FILE* stream, size_t block)
    : stream_(stream), block_(block_for(stream, block)), buffer_(new uint8_t[block_]), start_(std::ftell(stream)) {}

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
