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

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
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
      direct = Descriptor(openat(d.directory.get(), d.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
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
  stream_ = fdopen(direct.get(), "w");
  if (!stream_) return false;
  direct.release();
  return true;
}

// Creates the temporary file in `directory` (which this object then owns)
// for the target `name`; `existing` describes the file it will replace.
bool OutputFile::open_temporary(int directory, const std::string& name, const struct stat* existing) {
  directory_ = directory;
  target_ = name;
  const std::string prefix = temporary_prefix(directory, name);
  std::string candidate = prefix + "XXXXXX";
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    if (attempt == 100) {
      errno = EEXIST;
      return false;
    }
    random_suffix(candidate.data() + prefix.size(), attempt);
    // Registered before it exists, so no signal can leave it behind.
    cleanup_entry_ = pixmill::register_temporary(directory, candidate.c_str());
    if (cleanup_entry_ < 0) {
      errno = EMFILE;
      return false;
    }
    // A replacement is private until it has the old file's mode; a new file
    // gets the mode the umask (and any default ACL) leaves of 0666.
    fd = openat(directory, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                existing ? 0600 : 0666);
    if (fd < 0) {
      const int error = errno;
      if (!pixmill::release_temporary(cleanup_entry_)) directory_ = -1;
      cleanup_entry_ = -1;
      errno = error;
      if (error != EEXIST || directory_ < 0) return false;
    }
  }
  temporary_ = candidate;
  if (existing) {
    // The old owner where the process may set it (as root); otherwise the
    // file belongs to the user who ran the tool.
    if (fchown(fd, existing->st_uid, existing->st_gid) != 0) errno = 0;
    if (fchmod(fd, existing->st_mode & 07777) != 0) return close_keeping_errno(fd);
  }
  stream_ = fdopen(fd, "w");
  return stream_ ? true : close_keeping_errno(fd);
}

namespace {

// Copies the whole of `from` over `to` in place, reserving the space first
// where the file system can, so that a full disk is found before the target
// is touched. Returns 0 or the errno of the failure.
int copy_over(int directory, const std::string& from, const std::string& to) {
  Descriptor in(openat(directory, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return errno;
  Descriptor out(openat(directory, to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (out.get() < 0 || fstat(in.get(), &info) != 0) return errno;
  if (info.st_size > 0 && fallocate(out.get(), 0, 0, info.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    return errno;
  }
  char buffer[1 << 16];
  off_t done = 0;
  for (ssize_t got; (got = read(in.get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t put = 0; put < got;) {
      ssize_t n = pwrite(out.get(), buffer + put, static_cast<size_t>(got - put), done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      put += n;
      done += n;
    }
  }
  if (ftruncate(out.get(), done) != 0 || fsync(out.get()) != 0) return errno;
  return close(out.release()) == 0 ? 0 : errno;
}

}  // namespace

// Returns 0 or the errno of the failure.
int OutputFile::put_in_place() {
  if (renameat(directory_, temporary_.c_str(), directory_, target_.c_str()) == 0) {
    temporary_.clear();
    // Makes the rename itself durable. The new file is in place whatever
    // this returns, so a failure here is not reported.
    fsync(directory_);
  } else {
    // A bind-mounted file (a mount point) cannot be replaced, only overwritten.
    if (errno != EBUSY) return errno;
    if (int error = copy_over(directory_, temporary_, target_)) return error;
  }
  discard();
  return 0;
}

bool OutputFile::commit() {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno ? errno : EIO;
  if (!error && !temporary_.empty() && fsync(fileno(stream_)) != 0) error = errno;
  if (std::fclose(stream_) != 0 && !error) error = errno;
  stream_ = nullptr;
  if (!error && !temporary_.empty()) error = put_in_place();
  if (error) {
    discard();
    errno = error;
    return false;
  }
  discard();
  return true;
}

}  // namespace pixmill
