#include "batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "failure.h"
#include "interpreter.h"
#include "messages.h"

namespace pixmill {

namespace {

std::string base_name(const char* path) {
  const std::string text = path;
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string output_path(const char* output_dir, const std::string& name) {
  std::string path = output_dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// Why no output can be written into `directory` (an errno value), or 0.
int output_directory_problem(const char* directory) {
  struct stat info;
  if (stat(directory, &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

bool is_dash(const char* name) { return std::strcmp(name, "-") == 0; }

// The reports of a batch on `stream` (standard error, unbuffered), from
// several threads: each piece of whole lines is written with one write,
// and on a terminal the progress line is redrawn below them.
class Reports {
 public:
  Reports(std::FILE* stream, bool progress, size_t total) : stream_(stream), progress_(progress), total_(total) {}

  // Writes whole lines.
  void write(const char* text, size_t length) { put(text, length, false); }
  // An input is done; `text` holds its lines (possibly none).
  void file_done(const char* text, size_t length) { put(text, length, true); }

  void end() {
    if (progress_ && done_) std::fputs("\n", stream_);
  }

 private:
  void put(const char* text, size_t length, bool file_done) {
    std::lock_guard lock(mutex_);
    if (file_done) ++done_;
    if (progress_) std::fputs("\r\033[K", stream_);
    if (length) std::fwrite(text, 1, length, stream_);
    if (progress_) std::fprintf(stream_, "%zu/%zu files", done_, total_);
    std::fflush(stream_);
  }

  std::mutex mutex_;
  std::FILE* stream_;
  const bool progress_;
  const size_t total_;
  size_t done_ = 0;
};

// An unbuffered stream, so that every fputs and fprintf is one piece, whose
// lines go to `reports`: kept here (up to `capacity` bytes) and written at
// once by done(), or, with no capacity or past it, written at once. No
// memory is taken from the heap but the stream's own, so that an input
// keeps its report lines also when memory runs short.
class ReportStream {
 public:
  ReportStream(Reports& reports, size_t capacity) : reports_(reports), capacity_(std::min(capacity, sizeof text_)) {
    const cookie_io_functions_t functions{nullptr, take, nullptr, nullptr};
    stream_ = fopencookie(this, "w", functions);
    if (stream_) setvbuf(stream_, nullptr, _IONBF, 0);
  }
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;
  ~ReportStream() {
    if (stream_) std::fclose(stream_);
  }

  // Null when no stream could be had.
  std::FILE* stream() const { return stream_; }
  // The lines kept are written, as those of an input that is done.
  void done() {
    reports_.file_done(text_, used_);
    used_ = 0;
  }

 private:
  static ssize_t take(void* cookie, const char* data, size_t size) {
    auto& self = *static_cast<ReportStream*>(cookie);
    if (self.used_ + size > self.capacity_) {
      if (self.used_) self.reports_.write(self.text_, self.used_);
      self.used_ = 0;
      if (size > self.capacity_) {
        self.reports_.write(data, size);
        return static_cast<ssize_t>(size);
      }
    }
    std::memcpy(self.text_ + self.used_, data, size);
    self.used_ += size;
    return static_cast<ssize_t>(size);
  }

  Reports& reports_;
  const size_t capacity_;
  std::FILE* stream_ = nullptr;
  char text_[4096];
  size_t used_ = 0;
};

// One input converted as a plain run converts it, on the calling thread;
// its reports, libpng's warnings among them, go to `diagnostics`. Returns
// the exit status.
int convert_one(const char* input, const char* output_dir, const LoadedProgram& commands, ReadOptions options,
                const RunSettings& settings, std::FILE* diagnostics) {
  options.warnings = diagnostics;
  try {
    const std::string output = output_path(output_dir, base_name(input));
    WorkerPool single(1);
    PngReader reader(input, options, single);
    return run_conversion(reader, commands, output.c_str(), settings, single, diagnostics);
  } catch (const Failure& failure) {
    std::fputs(failure.what(), diagnostics);
  } catch (const std::bad_alloc&) {
    std::fputs(messages::out_of_memory, diagnostics);
  }
  return 1;
}

}  // namespace

int run_batch(const char* commands, const char* output_dir, std::span<char* const> inputs, const ReadOptions& options,
              const RunSettings& settings, const ReadMode& reading, bool progress, WorkerPool& pool,
              std::FILE* diagnostics) {
  if (!*output_dir) {
    std::fputs(messages::empty_output_directory, diagnostics);
    return 1;
  }
  if (is_dash(output_dir) || std::any_of(inputs.begin(), inputs.end(), is_dash)) {
    std::fputs(messages::batch_standard_stream, diagnostics);
    return 1;
  }
  const LoadedProgram loaded = load_program(commands, reading);
  if (loaded.open_failure) {
    std::fputs(loaded.open_failure->c_str(), diagnostics);
    return 1;
  }
  const Program& program = loaded.program;
  write_notices(program, every_line, diagnostics);
  if (program.read_failure) {
    std::fputs(program.read_failure->c_str(), diagnostics);
    return 1;
  }
  if (settings.strict && !program.notices.empty()) return 1;
  if (const int error = output_directory_problem(output_dir)) {
    std::fputs(messages::cannot_use_output_directory(output_dir, std::strerror(error)).c_str(), diagnostics);
    return 1;
  }

  std::map<std::string, const char*> names;
  for (const char* input : inputs) {
    const auto [at, fresh] = names.try_emplace(base_name(input), input);
    if (!fresh) {
      std::fputs(messages::same_output(at->second, input, output_path(output_dir, at->first).c_str()).c_str(),
                 diagnostics);
      return 1;
    }
  }

  RunSettings each = settings;
  each.report_notices = false;
  Reports reports(diagnostics, progress, inputs.size());
  // The lines of an input that has no stream of its own.
  ReportStream shared(reports, 0);
  if (!shared.stream()) throw std::bad_alloc();
  std::atomic<bool> failed{false};
  pool.run_all(inputs.size(), [&](size_t i) {
    ReportStream own(reports, 4096);
    if (convert_one(inputs[i], output_dir, loaded, options, each, own.stream() ? own.stream() : shared.stream())) {
      failed = true;
    }
    own.done();
  });
  reports.end();
  return failed ? 1 : 0;
}

}  // namespace pixmill
