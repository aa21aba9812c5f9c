#include "process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "descriptor_io.h"
#include "signal_cleanup.h"

namespace pixmill {
namespace {

bool open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, since those below it are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

// More than the C++ runtime's reserve for exceptions (about 73 KiB with
// GCC's), which it takes from the heap before main().
constexpr size_t start_memory = 128 << 10;

bool memory_to_be_had() {
  void* volatile probe = std::malloc(start_memory);
  std::free(probe);
  return probe != nullptr;
}

}  // namespace

bool start_process(const char* out_of_memory_line) {
  if (!open_standard_descriptors()) return false;
  install_signal_cleanup();
  if (memory_to_be_had()) return true;
  write_all(STDERR_FILENO, out_of_memory_line, std::strlen(out_of_memory_line));
  return false;
}

}  // namespace pixmill
