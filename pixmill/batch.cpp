#include "batch.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "failure.h"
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

// Reports of several threads, each written whole, with the progress line
// (on a terminal) redrawn below them.
class Reports {
 public:
  Reports(std::FILE* stream, bool progress, size_t total) : stream_(stream), progress_(progress), total_(total) {}

  void file_done(const std::string& lines) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (progress_) std::fputs("\r\033[K", stream_);
    std::fputs(lines.c_str(), stream_);
    if (progress_) std::fprintf(stream_, "%zu/%zu files", done_, total_);
    std::fflush(stream_);
  }

  void end() {
    if (progress_ && done_) std::fputs("\n", stream_);
  }

 private:
  std::mutex mutex_;
  std::FILE* stream_;
  const bool progress_;
  const size_t total_;
  size_t done_ = 0;
};

// One input converted as a plain run converts it, on the calling thread;
// its reports go to `lines`.
int convert_one(const char* input, const std::string& output, const LoadedProgram& commands, const ReadOptions& options,
                const RunSettings& settings, std::string& lines) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* diagnostics = open_memstream(&text, &size);
  if (!diagnostics) {
    lines = messages::out_of_memory;
    return 1;
  }
  int status = 1;
  try {
    WorkerPool single(1);
    PngReader reader(input, options, single);
    status = run_conversion(reader, commands, output.c_str(), settings, single, diagnostics);
  } catch (const Failure& failure) {
    std::fputs(failure.what(), diagnostics);
  } catch (const std::bad_alloc&) {
    std::fputs(messages::out_of_memory, diagnostics);
  }
  std::fclose(diagnostics);
  lines.assign(text, size);
  std::free(text);
  return status;
}

}  // namespace

int run_batch(const char* commands, const char* output_dir, std::span<char* const> inputs, const ReadOptions& options,
              const RunSettings& settings, bool progress, WorkerPool& pool, std::FILE* diagnostics) {
  const LoadedProgram loaded = load_program(commands);
  if (loaded.open_failure) {
    std::fputs(loaded.open_failure->c_str(), diagnostics);
    return 1;
  }
  const Program& program = loaded.program;
  for (const Notice& notice : program.notices) {
    if (notice.kind == Notice::invalid_command || settings.strict) std::fputs(notice.line.c_str(), diagnostics);
  }
  if (program.read_failure) {
    std::fputs(program.read_failure->c_str(), diagnostics);
    return 1;
  }
  if (settings.strict && !program.notices.empty()) return 1;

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
  std::atomic<bool> failed{false};
  pool.run_all(inputs.size(), [&](size_t i) {
    std::string lines;
    const std::string output = output_path(output_dir, base_name(inputs[i]));
    if (convert_one(inputs[i], output, loaded, options, each, lines) != 0) failed = true;
    reports.file_done(lines);
  });
  reports.end();
  return failed ? 1 : 0;
}

}  // namespace pixmill
