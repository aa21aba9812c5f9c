#include "input_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace pixmill {

Stream open_for_reading(const char* path) {
  Stream stream(std::fopen(path, "r"));
  struct stat info;
  if (stream && fstat(fileno(stream.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
    stream.reset();
    errno = EISDIR;
  }
  return stream;
}

}  // namespace pixmill
