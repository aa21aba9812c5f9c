// Writing to a file descriptor until everything is written: a write that a
// signal interrupts (EINTR) is made again, and one that a non-blocking
// descriptor cannot take now (EAGAIN) waits in poll() until it can.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace pixmill {

// Writes all `length` bytes at the descriptor's offset. False, with errno
// set, when a write fails otherwise.
bool write_all(int fd, const void* data, size_t length);

// The same at `offset`, leaving the descriptor's offset alone.
bool write_all_at(int fd, const void* data, size_t length, off_t offset);

// A stream for writing that writes through write_all and closes `fd` when
// it is closed (fully buffered; unbuffered with `whole_writes`, so that
// each fputs or fprintf is one write). Null, with errno set, when no
// stream can be had; `fd` then stays open.
std::FILE* open_writing_stream(int fd, bool whole_writes = false);

}  // namespace pixmill
