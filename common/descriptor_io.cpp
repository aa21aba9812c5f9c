#include "descriptor_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pixmill {
namespace {

// Waits until `fd` can take more data; false, with errno set, on a
// failure of poll() itself.
bool wait_until_writable(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  for (;;) {
    const int ready = poll(&writable, 1, -1);
    if (ready > 0) return true;  // or an error condition, which the next write reports
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Gives false for a write that failed for good; true for one to be made again.
bool may_retry(int fd) {
  if (errno == EINTR) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_until_writable(fd);
  return false;
}

// A failure is 0 bytes written, errno set: a cookie stream's write function
// must not return a negative count (fopencookie(3); the C library takes
// one for a huge count).
ssize_t write_to_descriptor(void* cookie, const char* data, size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  return write_all(fd, data, size) ? static_cast<ssize_t>(size) : 0;
}

int close_descriptor(void* cookie) { return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

}  // namespace

bool write_all(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0) {
      if (!may_retry(fd)) return false;
      continue;
    }
    if (written == 0) {  // not expected of write(2); taken as a failure
      errno = EIO;
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool write_all_at(int fd, const void* data, size_t length, off_t offset) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = pwrite(fd, bytes, length, offset);
    if (written < 0) {
      if (!may_retry(fd)) return false;
      continue;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

std::FILE* open_writing_stream(int fd, bool whole_writes) {
  const cookie_io_functions_t functions{nullptr, write_to_descriptor, nullptr, close_descriptor};
  std::FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", functions);
  if (stream && whole_writes) setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace pixmill
