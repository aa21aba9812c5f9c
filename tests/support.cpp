#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool file_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

testing::AssertionResult same_picture(const std::string& path, const std::string& expected_path) {
  const DecodedPng got = decode_file(path), expected = decode_file(expected_path);
  const std::string a = describe_picture(got), b = describe_picture(expected);
  if (a == b) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << path << ": " << a << "\n  expected (" << expected_path << "): " << b;
  for (size_t i = 0; i < got.pixels.size() && i < expected.pixels.size(); ++i) {
    if (got.pixels[i] != expected.pixels[i]) {
      return failure << "\n  first different byte " << i << ": " << int{got.pixels[i]} << " instead of "
                     << int{expected.pixels[i]};
    }
  }
  return failure;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "pixmill-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a directory like " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // Tests take write permission away from directories; give it back (to
  // directories only, never through a link) so that everything can go.
  std::error_code error;
  const auto writable = [&](const fs::path& p) {
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, error);
  };
  writable(path_);
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_symlink(error) && it->is_directory(error)) writable(it->path());
  }
  fs::remove_all(path_, error);
  if (error) std::fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), error.message().c_str());
}

std::vector<std::string> TempDir::entries_of(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
  return names;
}

namespace {

std::chrono::milliseconds default_time_limit() {
  const char* seconds = std::getenv("PIXMILL_TEST_TIMEOUT");
  return std::chrono::seconds(seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60);
}

// Waits for `pid` for at most `limit`; false when it is still running.
bool wait_for(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  const int pidfd = -1;
#endif
  auto pause = std::chrono::microseconds(20);
  while (waitpid(pid, status, WNOHANG) == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd exited{pidfd, POLLIN, 0};
      poll(&exited, 1, static_cast<int>(left.count()) + 1);
    } else {  // no pidfd on this system: poll the process
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return true;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return run_program(program, args, options);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  return RunningProgram(program, args, options).wait();
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options)
    : program_(program), options_(options) {
  // Standard error and output go to files, so a chatty child never blocks.
  std::string err_path = capture_ / "err";
  std::string in_path = options.stdin_path.empty() ? capture_ / "in" : options.stdin_path;
  std::string out_path = options.stdout_path.empty() ? capture_ / "out" : options.stdout_path;
  if (options.stdin_path.empty()) write_file(in_path, std::string());
  // The environment is made before the fork: the child only calls what is
  // safe after a fork in a process with threads.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto replaced = [&](const std::string& setting) {
      const size_t name = setting.find('=');
      return text.substr(0, text.find('=')) == std::string_view(setting).substr(0, name);
    };
    if (std::none_of(options.environment.begin(), options.environment.end(), replaced)) environment.emplace_back(text);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);  // its own group, so that a time-out ends a wrapper's children too
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.cwd_fd >= 0 && fchdir(options.cwd_fd) != 0) _exit(127);
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Whatever the test runner inherited, the program starts as from a
    // plain shell.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.address_space_limit), static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv;
    static std::string setpriv = "/usr/bin/setpriv";
    static std::string drop[] = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    if (options.as_nobody && geteuid() == 0) {
      argv.push_back(setpriv.data());
      for (auto& a : drop) argv.push_back(a.data());
    }
    // PIXMILL_TEST_WRAPPER runs the programs under a checker such as
    // valgrind (white-space separated words); only the project's programs.
    static std::vector<std::string> wrapper = [] {
      std::vector<std::string> words;
      std::stringstream in(std::getenv("PIXMILL_TEST_WRAPPER") ? std::getenv("PIXMILL_TEST_WRAPPER") : "");
      for (std::string word; in >> word;) words.push_back(word);
      return words;
    }();
    if (program == pixmill_bin() || program == ptrglyph_bin() || program == altglyph_bin()) {
      for (auto& w : wrapper) argv.push_back(w.data());
    }
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) wait();
}

RunResult RunningProgram::wait() {
  int status = 0;
  const auto limit = options_.time_limit.count() > 0 ? options_.time_limit : default_time_limit();
  if (!wait_for(pid_, limit, &status)) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    ADD_FAILURE() << program_ << " ran longer than " << limit.count() << " ms and was killed";
  }
  pid_ = -1;
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = read_file(capture_ / "err");
  if (options_.stdout_path.empty()) result.out = read_file(capture_ / "out");
  return result;
}

RunResult run_on_a_terminal(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunResult result;
  char buffer[256];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) result.err.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string captured(const std::function<void(std::FILE*)>& write) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  if (!stream) throw std::runtime_error("open_memstream failed");
  struct Release {
    std::FILE* stream;
    char** text;
    ~Release() {
      if (stream) std::fclose(stream);
      std::free(*text);
    }
  } release{stream, &text};
  write(stream);
  std::fclose(stream);
  release.stream = nullptr;
  return std::string(text, size);
}

std::string pixmill_bin() { return PIXMILL_BIN; }
std::string ptrglyph_bin() { return PTRGLYPH_BIN; }
std::string altglyph_bin() { return ALTGLYPH_BIN; }
std::string pngsuite_dir() {
  const char* chosen = std::getenv("PIXMILL_PNGSUITE_DIR");
  return chosen && *chosen ? chosen : PNGSUITE_DIR;
}
std::string source_dir() { return SOURCE_DIR; }
std::string man_page_dir() { return MAN_PAGE_DIR; }
std::string project_version() { return PROJECT_VERSION; }
