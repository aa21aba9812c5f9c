#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <utility>

#include "descriptor_io.h"
#include "signal_cleanup.h"

namespace pixmill {
namespace {

constexpr int max_links = 40;  // the kernel's own bound on a chain of links

// Owns a file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens the directory part of `path` (all before its last slash; "." when
// there is none), relative to `base` unless `path` is absolute, and sets
// `name` to the last part. A directory that may be written and searched but
// not read is opened as a bare path (which cannot be fsync'ed).
Descriptor open_directory_of(int base, const std::string& path, std::string& name) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  int fd = openat(base, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = openat(base, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return Descriptor(fd);
}

bool read_link(int directory, const std::string& name, size_t size_hint, std::string& text) {
  text.resize(size_hint + 1 > 256 ? size_hint + 1 : 256);
  for (;;) {
    ssize_t length = readlinkat(directory, name.c_str(), text.data(), text.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < text.size()) {
      text.resize(static_cast<size_t>(length));
      return true;
    }
    text.resize(2 * text.size());
  }
}

bool in_proc(int directory) {
  struct statfs info;
  return fstatfs(directory, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// The descriptor number N of an entry named "N", or -1.
int descriptor_number(const std::string& name) {
  if (name.empty() || name.size() > 9) return -1;
  int number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// An entry of /proc. When it names one of this process's own descriptors
// (/proc/self/fd/N, where /dev/stdout and /dev/fd/N lead), the output goes
// through a duplicate of that descriptor: at its offset, with its flags
// (O_APPEND after ">>"). Anything else there is opened for appending, so
// that nothing it holds is destroyed.
int open_in_proc(int directory, const std::string& name) {
  const int number = descriptor_number(name);
  struct stat linked, own;
  if (number >= 0 && fstatat(directory, name.c_str(), &linked, 0) == 0 && fstat(number, &own) == 0 &&
      linked.st_dev == own.st_dev && linked.st_ino == own.st_ino) {
    const int flags = fcntl(number, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
    return fcntl(number, F_DUPFD_CLOEXEC, 0);
  }
  return openat(directory, name.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
}

// The kernel's rule for links in a sticky world-writable directory such as
// /tmp (fs.protected_symlinks), applied whatever the system's setting says,
// since the links of an output are followed here and not by the kernel: such
// a link is followed only when it belongs to this user or to the
// directory's owner, so that nobody can lead another user's output onto a
// file of that user's through a shared directory.
bool may_follow(int directory, const struct stat& link) {
  struct stat holder;
  if (fstat(directory, &holder) != 0) return false;
  if (!(holder.st_mode & S_ISVTX) || !(holder.st_mode & S_IWOTH)) return true;
  return link.st_uid == geteuid() || link.st_uid == holder.st_uid;
}

// Where an output name leads once its links are followed.
struct Destination {
  enum Kind { nothing_yet, regular_file, other_file, proc_entry } kind = nothing_yet;
  Descriptor directory;
  std::string name;  // in `directory`
  struct stat info {};
};

bool find_destination(const std::string& path, Destination& d) {
  d.directory = open_directory_of(AT_FDCWD, path, d.name);
  for (int links = 0;; ++links) {
    if (d.directory.get() < 0) return false;
    if (d.name.empty()) {  // "dir/", or a link to it
      errno = EISDIR;
      return false;
    }
    if (in_proc(d.directory.get())) {
      d.kind = Destination::proc_entry;
      return true;
    }
    if (fstatat(d.directory.get(), d.name.c_str(), &d.info, AT_SYMLINK_NOFOLLOW) != 0) {
      d.kind = Destination::nothing_yet;
      return errno == ENOENT;
    }
    if (S_ISDIR(d.info.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISLNK(d.info.st_mode)) {
      d.kind = S_ISREG(d.info.st_mode) ? Destination::regular_file : Destination::other_file;
      return true;
    }
    if (links == max_links) {
      errno = ELOOP;
      return false;
    }
    if (!may_follow(d.directory.get(), d.info)) {
      errno = EACCES;
      return false;
    }
    std::string text;
    if (!read_link(d.directory.get(), d.name, static_cast<size_t>(d.info.st_size), text)) return false;
    // A relative link is relative to the directory that holds it.
    Descriptor next = open_directory_of(!text.empty() && text[0] == '/' ? AT_FDCWD : d.directory.get(), text, d.name);
    d.directory = std::move(next);
  }
}

// Six random letters or digits for a temporary name.
void random_suffix(char* out, unsigned attempt) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                 reinterpret_cast<uintptr_t>(out) ^ (uint64_t{attempt} << 48) ^ static_cast<uint64_t>(getpid());
    for (unsigned char& b : bytes) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  for (size_t i = 0; i < sizeof bytes; ++i) out[i] = letters[bytes[i] % (sizeof letters - 1)];
}

// ".NAME." for the temporary file of NAME, shortened (at a character
// boundary of UTF-8) so that six more bytes fit the directory's NAME_MAX.
std::string temporary_prefix(int directory, const std::string& name) {
  long name_max = fpathconf(directory, _PC_NAME_MAX);
  if (name_max <= 0 || name_max > NAME_MAX) name_max = NAME_MAX;
  const size_t room = name_max > 8 ? static_cast<size_t>(name_max) - 8 : 0;
  size_t keep = name.size() < room ? name.size() : room;
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string prefix(1, '.');
  prefix.append(name, 0, keep).push_back('.');
  return prefix;
}

// Returns false, keeping errno.
bool close_keeping_errno(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
  return false;
}

// Creates a temporary file for the target `name` in `directory`, named
// ".NAME.XXXXXX" (see temporary_prefix), registered for removal on a
// signal. The name is made in `temporary` before the file exists, so that
// nothing fails for want of memory between its creation and its owner's
// knowing it. Returns the descriptor, or -1 with errno set and `temporary`
// empty.
int create_named_temporary(int directory, const std::string& name, int access, mode_t mode, std::string& temporary,
                           int& entry) {
  const std::string prefix = temporary_prefix(directory, name);
  temporary = prefix + "XXXXXX";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    random_suffix(temporary.data() + prefix.size(), attempt);
    const int fd = create_temporary(directory, temporary.c_str(), access | O_NOFOLLOW | O_CLOEXEC, mode, entry);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temporary.clear();
  errno = error;
  return -1;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  fd_ = -1;
  if (!temporary_.empty()) unlinkat(directory_, temporary_.c_str(), 0);
  temporary_.clear();
  bool keep_directory = false;
  if (cleanup_entry_ >= 0) keep_directory = !pixmill::release_temporary(cleanup_entry_);
  cleanup_entry_ = -1;
  if (directory_ >= 0 && !keep_directory) close(directory_);
  directory_ = -1;
}

bool OutputFile::open(const std::string& path) noexcept {
  discard();
  int error = 0;
  try {
    // An entry that changes its type between the look and the opening is
    // looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      bool retry = false;
      if (open_once(path, retry)) return true;
      error = errno;
      discard();
      if (!retry) break;
    }
  } catch (const std::bad_alloc&) {
    discard();
    error = ENOMEM;
  }
  errno = error;
  return false;
}

bool OutputFile::open_once(const std::string& path, bool& retry) {
  Destination d;
  if (!find_destination(path, d)) return false;
  Descriptor direct;
  switch (d.kind) {
    case Destination::nothing_yet:
      return open_temporary(d.directory.release(), d.name, nullptr);
    case Destination::regular_file:
      if (faccessat(d.directory.get(), d.name.c_str(), W_OK, 0) != 0) return false;
      return open_temporary(d.directory.release(), d.name, &d.info);
    case Destination::proc_entry:
      direct = Descriptor(open_in_proc(d.directory.get(), d.name));
      break;
    case Destination::other_file: {
      // A FIFO's opening waits for its reader: a signal may interrupt it.
      int fd;
      do {
        fd = openat(d.directory.get(), d.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      direct = Descriptor(fd);
      struct stat now;
      // Never written in place: a regular file that took the entry's place.
      if (direct.get() >= 0 && (fstat(direct.get(), &now) != 0 || S_ISREG(now.st_mode))) {
        retry = true;
        errno = EAGAIN;
        return false;
      }
      if (direct.get() < 0 && errno == ELOOP) retry = true;  // it became a link
      break;
    }
  }
  if (direct.get() < 0) return false;
  return open_stream(direct.release());
}

bool OutputFile::open_stream(int fd) {
  stream_ = open_writing_stream(fd);
  if (!stream_) return close_keeping_errno(fd);
  fd_ = fd;
  return true;
}

// Creates the temporary file in `directory` (which this object then owns)
// for the target `name`; `existing` describes the file it will replace.
bool OutputFile::open_temporary(int directory, const std::string& name, const struct stat* existing) {
  directory_ = directory;
  target_ = name;
  // A replacement is private until it has the old file's mode; a new file
  // gets the mode the umask (and any default ACL) leaves of 0666.
  const int fd = create_named_temporary(directory, name, O_WRONLY, existing ? 0600 : 0666, temporary_, cleanup_entry_);
  if (fd < 0) return false;
  if (existing) {
    // The old owner where the process may set it (as root); otherwise the
    // file belongs to the user who ran the tool.
    if (fchown(fd, existing->st_uid, existing->st_gid) != 0) errno = 0;
    if (fchmod(fd, existing->st_mode & 07777) != 0) return close_keeping_errno(fd);
  }
  return open_stream(fd);
}

namespace {

// Where copy_contents() writes: a file just made, written from its start;
// or a file being rewritten in place, written at the offsets of the bytes.
enum class CopyInto { new_file, existing_file };

// Copies the whole of `from` into `to` and cuts `to` to that length;
// reserves the space first where the file system can, so that a full disk
// is mostly found before `to` is touched. Returns 0 or the errno of the
// failure.
int copy_contents(int from, int to, CopyInto into) {
  struct stat info;
  if (fstat(from, &info) != 0) return errno;
  if (info.st_size > 0 && fallocate(to, 0, 0, info.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    return errno;
  }
  char buffer[1 << 16];
  off_t done = 0;
  for (ssize_t got; (got = pread(from, buffer, sizeof buffer, done)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const bool written = into == CopyInto::new_file ? write_all(to, buffer, static_cast<size_t>(got))
                                                    : write_all_at(to, buffer, static_cast<size_t>(got), done);
    if (!written) return errno;
    done += got;
  }
  if (ftruncate(to, done) != 0 || fsync(to) != 0) return errno;
  return 0;
}

// The old contents of a file rewritten in place, copied aside into a
// temporary file of its directory. Removed when it goes, unless kept.
class Backup {
 public:
  explicit Backup(int directory) : directory_(directory) {}
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;
  ~Backup() {
    if (fd_ >= 0) close(fd_);
    if (entry_ >= 0) forget(true);
  }

  // Copies the contents of `file` (the target `name`) aside. Returns 0 or
  // the errno of the failure.
  int make(const std::string& name, int file) {
    fd_ = create_named_temporary(directory_, name, O_RDWR, 0600, name_, entry_);
    return fd_ < 0 ? errno : copy_contents(file, fd_, CopyInto::new_file);
  }
  int descriptor() const { return fd_; }
  // Leaves the file where it is, also after a signal, for the user to
  // recover the old contents from it.
  void keep() {
    if (entry_ >= 0) forget(false);
  }

 private:
  void forget(bool remove) {
    if (remove) unlinkat(directory_, name_.c_str(), 0);
    if (!pixmill::release_temporary(entry_)) wait_for_the_end();  // a handler is removing it
    entry_ = -1;
  }

  const int directory_;
  std::string name_;
  int entry_ = -1;
  int fd_ = -1;
};

}  // namespace

// A mount point (a bind-mounted file) cannot be replaced, only rewritten:
// its old contents are copied aside first, the complete new ones are
// written over it, and after a failure the old are put back (and, should
// that fail too, left aside). Returns 0 or the errno of the failure.
int OutputFile::rewrite_in_place() {
  Descriptor in(openat(directory_, temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return errno;
  // Read and written: a file that may not be read cannot be kept as it was.
  Descriptor target(openat(directory_, target_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (target.get() < 0) return errno;
  Backup backup(directory_);
  if (int error = backup.make(target_, target.get())) return error;
  const UninterruptedStep rewrite;
  const int error = copy_contents(in.get(), target.get(), CopyInto::existing_file);
  if (error && copy_contents(backup.descriptor(), target.get(), CopyInto::existing_file) != 0) backup.keep();
  return error;
}

// Returns 0 or the errno of the failure.
int OutputFile::put_in_place() {
  if (renameat(directory_, temporary_.c_str(), directory_, target_.c_str()) == 0) {
    temporary_.clear();
    // Makes the rename itself durable. The new file is in place whatever
    // this returns, so a failure here is not reported.
    fsync(directory_);
    return 0;
  }
  return errno == EBUSY ? rewrite_in_place() : errno;
}

bool OutputFile::commit() {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno ? errno : EIO;
  if (!error && !temporary_.empty() && fsync(fd_) != 0) error = errno;
  if (std::fclose(stream_) != 0 && !error) error = errno;
  stream_ = nullptr;
  fd_ = -1;
  if (!error && !temporary_.empty()) error = put_in_place();
  // A signal's handler may have removed the temporary file: what failed
  // then is no failure to report, and the process is ending anyway.
  if (error && process_ending()) wait_for_the_end();
  discard();
  errno = error;
  return error == 0;
}

}  // namespace pixmill
