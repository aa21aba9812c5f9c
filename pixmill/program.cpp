#include "program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pixmill {

namespace {

void put_number(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Records are written by put_number alone, so a bad one means a damaged
// temporary file.
uint64_t get_number(const std::string& in, size_t& at) {
  uint64_t value = 0;
  for (unsigned shift = 0; at < in.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    value |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
  throw std::system_error(EIO, std::generic_category());
}

[[noreturn]] void throw_errno() { throw std::system_error(errno ? errno : EIO, std::generic_category()); }

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno();
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void read_all_at(int fd, char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno();
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

}  // namespace

void NoticeLog::add(Notice::Kind kind, size_t before, size_t line, std::string_view text) {
  records_.push_back(static_cast<char>(kind));
  put_number(records_, before - last_before_);
  put_number(records_, line - last_line_);
  put_number(records_, text.size());
  records_.append(text);
  last_before_ = before;
  last_line_ = line;
  ++count_;
  if (records_.size() >= budget_) spill();
}

void NoticeLog::spill() {
  if (spill_ == Spill::unavailable) return;
  if (spill_ == Spill::not_yet) {
    // tmpfile() makes a file that has no name (or loses it at once), so
    // nothing is left behind however the run ends. Where none can be made,
    // the records stay in memory.
    file_.reset(std::tmpfile());
    spill_ = file_ ? Spill::open : Spill::unavailable;
    if (!file_) return;
  }
  char length[8];
  const uint64_t size = records_.size();
  std::memcpy(length, &size, sizeof length);
  write_all(fileno(file_.get()), length, sizeof length);
  write_all(fileno(file_.get()), records_.data(), records_.size());
  file_size_ += sizeof length + size;
  records_.clear();
}

bool NoticeLog::Cursor::next(Notice& notice) {
  while (at_ == records_->size()) {
    if (file_offset_ == log_.file_size_) {
      if (records_ == &log_.records_) return false;
      records_ = &log_.records_;  // the file's blocks are done: the records in memory
      at_ = 0;
      continue;
    }
    const int fd = fileno(log_.file_.get());
    char length[8];
    read_all_at(fd, length, sizeof length, file_offset_);
    uint64_t size = 0;
    std::memcpy(&size, length, sizeof size);
    if (size > log_.file_size_ - file_offset_ - sizeof length) throw std::system_error(EIO, std::generic_category());
    block_.resize(static_cast<size_t>(size));
    read_all_at(fd, block_.data(), block_.size(), file_offset_ + sizeof length);
    file_offset_ += sizeof length + size;
    records_ = &block_;
    at_ = 0;
  }
  const std::string& in = *records_;
  notice.kind = static_cast<Notice::Kind>(in[at_++]);
  before_ += static_cast<size_t>(get_number(in, at_));
  line_ += static_cast<size_t>(get_number(in, at_));
  const uint64_t length = get_number(in, at_);
  if (length > in.size() - at_) throw std::system_error(EIO, std::generic_category());
  notice.before = before_;
  notice.line = line_;
  notice.text = std::string_view(in).substr(at_, static_cast<size_t>(length));
  at_ += static_cast<size_t>(length);
  return true;
}

}  // namespace pixmill
