#include "output.h"

#include "failure.h"
#include "messages.h"
#include "png_writer.h"

namespace pixmill {

void open_output(OutputFile& file, const char* filename) {
  if (!file.open(filename)) throw Failure(messages::cannot_open_output(filename));
}

void commit_output(OutputFile& file, const char* filename) {
  if (!file.commit()) throw write_failure(filename);
}

}  // namespace pixmill
