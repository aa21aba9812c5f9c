/* An allocator put in front of the C library's (LD_PRELOAD) for the tests
 * of running out of memory. It counts the allocations a program makes from
 * the time it is loaded (malloc, calloc, realloc, and the aligned forms;
 * C++'s operator new comes through malloc) and, as the environment says:
 *
 *   FAILING_ALLOCATION=N        the Nth allocation fails (returns NULL, errno
 *                               ENOMEM), the others succeed;
 *   FAILING_ALLOCATIONS_FROM=N  the Nth and every later one fail;
 *   COUNTED_ALLOCATIONS=PATH    the number made is written to PATH at exit.
 *
 * Everything else is the C library's own allocator. Not for sanitizer
 * builds, whose runtimes replace these functions themselves. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);
extern void __libc_free(void* p);

static unsigned long made;         /* allocations so far */
static unsigned long failing_one;  /* 0: none */
static unsigned long failing_from; /* 0: none */
static int counting;               /* set once the environment is read */

static unsigned long number_from(const char* name) {
  const char* text = getenv(name);
  return text ? strtoul(text, NULL, 10) : 0;
}

__attribute__((constructor)) static void read_settings(void) {
  failing_one = number_from("FAILING_ALLOCATION");
  failing_from = number_from("FAILING_ALLOCATIONS_FROM");
  __atomic_store_n(&counting, 1, __ATOMIC_SEQ_CST);
}

__attribute__((destructor)) static void write_count(void) {
  const char* path = getenv("COUNTED_ALLOCATIONS");
  if (!path) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", __atomic_load_n(&made, __ATOMIC_SEQ_CST));
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, text, (size_t)length) != length) {
    /* nothing to be done: the test finds the count missing */
  }
  close(fd);
}

/* Whether this allocation is to fail. */
static int fails(void) {
  if (!__atomic_load_n(&counting, __ATOMIC_SEQ_CST)) return 0;
  const unsigned long n = __atomic_add_fetch(&made, 1, __ATOMIC_SEQ_CST);
  if (n == failing_one || (failing_from && n >= failing_from)) {
    errno = ENOMEM;
    return 1;
  }
  return 0;
}

void* malloc(size_t size) { return fails() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return fails() ? NULL : __libc_calloc(count, size); }
void* realloc(void* old, size_t size) {
  if (old && size == 0) return __libc_realloc(old, size); /* a release */
  return fails() ? NULL : __libc_realloc(old, size);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t size) { return fails() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (fails()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t size) { return fails() ? NULL : __libc_valloc(size); }
void* pvalloc(size_t size) { return fails() ? NULL : __libc_pvalloc(size); }
