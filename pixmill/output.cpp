#include "output.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "failure.h"
#include "messages.h"
#include "png_writer.h"

namespace pixmill {

void open_output(OutputFile& file, const char* filename) {
  // "-" is standard output, written through its descriptor like /dev/stdout.
  const char* path = std::strcmp(filename, "-") == 0 ? "/proc/self/fd/1" : filename;
  if (file.open(path)) return;
  if (errno == ENOMEM) throw std::bad_alloc();
  throw Failure(messages::cannot_open_output(filename));
}

void commit_output(OutputFile& file, const char* filename) {
  if (!file.commit()) throw write_failure(filename);
}

}  // namespace pixmill
