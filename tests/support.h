// Test helpers: files and a scratch directory, a runner for the built
// programs, comparisons of pictures, and captures of what code writes to a
// stream or reports as a failure.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "failure.h"
#include "picture.h"

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Passes when both files hold the same picture (describe_picture): the
// same pixels and chunk list, whatever their compressed bytes.
testing::AssertionResult same_picture(const std::string& path, const std::string& expected_path);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const { return entries_of(path_); }  // names in the directory
  static std::vector<std::string> entries_of(const std::string& path);

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string err;  // standard error
  std::string out;  // standard output
};
struct RunOptions {
  std::string cwd;            // empty: the current directory
  int cwd_fd = -1;            // a directory descriptor to start in instead (any depth)
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, as a disk that fills up
  // RLIMIT_AS in bytes: all the memory the program may map, its libraries'
  // code and every thread's stack included (8 MiB each by default).
  long address_space_limit = -1;
  std::vector<std::string> environment;  // NAME=VALUE, set (or replaced) for the program alone
  std::string stdin_path;                // standard input comes from here instead of an empty file
  bool as_nobody = false;                // drop root to user nobody (needs setpriv)
  std::string stdout_path;               // standard output goes here instead of `out`
  // 0: 60 s, or PIXMILL_TEST_TIMEOUT seconds (for slow checkers such as
  // valgrind).
  std::chrono::milliseconds time_limit{0};
};
// Runs `program` with `args`. A program that runs longer than the time
// limit is killed with its process group and reported as a test failure.
// The program starts as from a plain shell: every signal at its default
// action and unblocked (SIGXFSZ included), and no core files.
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "");
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

// Runs `program` with `args` on a new pseudo-terminal, which is its
// standard input, output and error: `err` is all the terminal showed.
RunResult run_on_a_terminal(const std::string& program, const std::vector<std::string>& args);

// A program started in the background, as run_program runs it.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  ~RunningProgram();  // waits if wait() was not called
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  int pid() const { return pid_; }
  RunResult wait();  // within the time limit, as run_program

 private:
  TempDir capture_;
  std::string program_;
  RunOptions options_;
  int pid_ = -1;
};

// What `write` writes to the stream it is given.
std::string captured(const std::function<void(std::FILE*)>& write);

// The report line of the Failure that `body` throws, or "(no failure)".
template <typename Body>
std::string failure_line(Body&& body) {
  try {
    body();
  } catch (const pixmill::Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

// Whether the tests and the programs are built with AddressSanitizer or
// ThreadSanitizer (GCC says so by macros, clang by __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
constexpr bool under_sanitizer = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool under_sanitizer = false;
#endif

// Paths fixed by the build.
std::string pixmill_bin();
std::string ptrglyph_bin();
std::string altglyph_bin();
std::string source_dir();
std::string man_page_dir();     // the configured manual pages
std::string project_version();  // from the CMake project
// The PngSuite's folder: PIXMILL_PNGSUITE_DIR from the environment when set,
// otherwise the one configured (the CMake cache path of that name).
std::string pngsuite_dir();
