// Writes an output file so that a failure never leaves a partial file and
// never damages the file already there: the data goes to a temporary file in
// the target's directory, which replaces the target only once it is complete
// (and flushed to disk); the directory is then flushed too.
//
// Symbolic links are followed, each relative to its own directory and at
// most 40 deep; the file a link names is replaced (or created, for a link
// that names nothing yet), the link stays. A replaced file keeps its
// permission bits (and, for root, its owner); hard links to it keep the old
// contents. A target that is a mount point (a bind-mounted file) cannot be
// replaced: its old contents are copied aside into a second temporary file,
// then the complete temporary file is copied over it in place; after a
// failure the old contents are copied back (and, should that fail too, the
// second temporary file is left beside it, holding them).
//
// Written directly instead: a target that exists and is not a regular file
// (a terminal, /dev/null, a FIFO), and anything in /proc. A name that leads
// to one of this process's open descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) is written through that descriptor, at its offset.
//
// Links in a sticky world-writable directory are followed only when they
// belong to this user or to the directory's owner, as the kernel's
// fs.protected_symlinks has it.
//
// The stream retries interrupted and would-block writes (descriptor_io.h).
// Several OutputFile objects may be used at once from several threads. The
// temporary file, named ".NAME.XXXXXX" (NAME shortened where the name would
// be too long), is registered for removal by the handler of
// install_signal_cleanup().
#pragma once

#include <sys/stat.h>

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
  bool open(const std::string& path) noexcept;

  std::FILE* stream() const { return stream_; }

  // Flushes and closes the stream and puts the file in place. False, with
  // errno set, when any write failed; the target is then left as it was
  // (except a bind-mounted target whose old contents could not be put
  // back, see above).
  bool commit();

 private:
  bool open_once(const std::string& path, bool& retry);
  bool open_temporary(int directory, const std::string& name, const struct stat* existing);
  bool open_stream(int fd);
  int put_in_place();
  int rewrite_in_place();
  void discard();

  std::FILE* stream_ = nullptr;
  int fd_ = -1;             // what stream_ writes to
  int directory_ = -1;      // the target's directory, while a temporary file is open
  std::string target_;      // the target's name in directory_
  std::string temporary_;   // the temporary file's name in directory_; empty when writing directly
  int cleanup_entry_ = -1;  // the temporary file's entry for the signal handler
};

}  // namespace pixmill
