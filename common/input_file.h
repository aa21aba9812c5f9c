// Input files: one owner for a standard I/O stream, and the one way the
// tools open a file they read.
#pragma once

#include <cstdio>
#include <memory>

namespace pixmill {

struct CloseStream {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// Owns an open stream; closes it when it goes.
using Stream = std::unique_ptr<std::FILE, CloseStream>;

// Opens `path` for reading (mode "r"). Null, with errno set, when it cannot
// be opened. A directory opens for reading on Linux but holds no data: it is
// refused the same way, with errno EISDIR.
Stream open_for_reading(const char* path);

}  // namespace pixmill
