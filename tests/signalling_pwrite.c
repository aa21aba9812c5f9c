// Preloaded into a program: its first pwrite at an offset of 64 KiB or more
// sends the process SIGTERM before writing, so that a test can show a
// signal in the middle of an in-place rewrite taking effect only after it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*pwrite_function)(int, const void*, size_t, off_t);

static ssize_t write_after_signal(const char* name, int fd, const void* data, size_t count, off_t offset) {
  static int sent;
  pwrite_function real;
  void* symbol = dlsym(RTLD_NEXT, name);
  memcpy(&real, &symbol, sizeof real);
  if (!sent && offset >= 65536) {
    sent = 1;
    kill(getpid(), SIGTERM);
  }
  return real(fd, data, count, offset);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  return write_after_signal("pwrite", fd, data, count, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
  return write_after_signal("pwrite64", fd, data, count, offset);
}
