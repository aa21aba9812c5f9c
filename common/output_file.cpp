#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace pixmill {
namespace {

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t mode_for_new_file() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::open(const std::string& path) {
  discard();
  target_ = path;
  keep_owner_ = false;
  mode_t mode = mode_for_new_file();
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      char resolved[PATH_MAX];
      if (stat(path.c_str(), &info) != 0 || !realpath(path.c_str(), resolved)) {
        // A dangling link: let the system create the file it names.
        stream_ = std::fopen(path.c_str(), "w");
        return stream_ != nullptr;
      }
      target_ = resolved;
    }
    if (!S_ISREG(info.st_mode)) {
      stream_ = std::fopen(target_.c_str(), "w");
      return stream_ != nullptr;
    }
    if (access(target_.c_str(), W_OK) != 0) return false;
    mode = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    keep_owner_ = true;
  } else if (errno != ENOENT) {
    return false;
  }

  std::string pattern = directory_of(target_) + "/." + base_of(target_) + ".XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  temporary_ = pattern;
  // The replacement keeps the old file's owner where the process may set it
  // (as root); otherwise it belongs to the user who ran the tool.
  if (keep_owner_ && fchown(fd, owner_, group_) != 0) errno = 0;
  if (fchmod(fd, mode) != 0 || !(stream_ = fdopen(fd, "w"))) {
    int saved = errno;
    close(fd);
    discard();
    errno = saved;
    return false;
  }
  return true;
}

bool OutputFile::commit() {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  int saved = errno;
  if (ok && !temporary_.empty() && fsync(fileno(stream_)) != 0) {
    ok = false;
    saved = errno;
  }
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  stream_ = nullptr;
  if (ok && !temporary_.empty()) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
      ok = false;
      saved = errno;
    } else {
      temporary_.clear();
    }
  }
  if (!ok) {
    discard();
    errno = saved ? saved : EIO;
  }
  return ok;
}

}  // namespace pixmill
