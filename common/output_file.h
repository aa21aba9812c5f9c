// Writes an output file so that a failure never leaves a partial file and
// never damages the file already there: the data goes to a temporary file in
// the same directory, which replaces the target only once it is complete.
//
// A target that exists and is not a regular file (a terminal, /dev/null, a
// FIFO) is written directly. A symbolic link is followed: the file it names is
// replaced, the link stays. A replaced file keeps its permission bits (and,
// for root, its owner); hard links to it keep the old contents.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace pixmill {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an uncommitted temporary file is removed

  // Opens the stream for `path`. False, with errno set, when the target
  // cannot be written (missing directory, no permission, a directory).
  bool open(const std::string& path);

  std::FILE* stream() const { return stream_; }

  // Flushes and closes the stream and puts the file in place. False, with
  // errno set, when any write failed; the target is then left as it was.
  bool commit();

 private:
  void discard();

  std::FILE* stream_ = nullptr;
  std::string target_;     // the file that receives the data
  std::string temporary_;  // empty when writing the target directly
  bool keep_owner_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

}  // namespace pixmill
