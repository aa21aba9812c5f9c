// Runs a command and reports its wall time and the peak resident memory of
// the largest process it started (the command itself and every process it
// forks), right for processes of many threads.
//
// Every process of the command is traced (ptrace), only so that it stops as
// it begins to exit, while its memory is still attached: there the kernel's
// high-water mark of the process's resident memory is read from
// /proc/PID/status (VmHWM) and the process goes on. Threads are not traced
// (stopping every thread start costs time): the mark is the whole
// process's, read when its main thread exits (a program whose main thread
// ends before the others would be read too early; none here does).
// GNU time's %M instead takes wait4's ru_maxrss, which the kernel gathers as
// each thread exits; for processes of many threads it has been seen to
// report far more than the peak.
//
// Usage: peak_rss RESULT_FILE COMMAND [ARG...]
// Writes "SECONDS PEAK_KIB" to RESULT_FILE (wall time from before the fork
// to the end of the last process) and exits with the command's status
// (128 + signal when a signal ended it).
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// VmHWM of the process of thread `tid`, in KiB; 0 when it cannot be read.
long high_water_kib(pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

[[noreturn]] void run_traced(char** command) {
  ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  raise(SIGSTOP);  // lets the tracer set its options before the exec
  execvp(command[0], command);
  std::perror(command[0]);
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("Usage: peak_rss RESULT_FILE COMMAND [ARG...]\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) run_traced(argv + 2);

  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 2;
  const long options =
      PTRACE_O_TRACEEXIT | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options));
  ptrace(PTRACE_CONT, child, nullptr, nullptr);

  long peak = 0;
  int exit_code = 2;
  for (;;) {
    const pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: every traced process has ended
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == child) exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int event = status >> 16;
    int signal = WSTOPSIG(status);
    if (event == PTRACE_EVENT_EXIT) peak = std::max(peak, high_water_kib(tid));
    // Event stops, and the stop that starts each new traced process, are
    // ours; any other signal is passed on.
    if (event != 0 || signal == SIGSTOP || signal == SIGTRAP) signal = 0;
    ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::FILE* result = std::fopen(argv[1], "w");
  if (!result || std::fprintf(result, "%.4f %ld\n", seconds, peak) < 0 || std::fclose(result) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  return exit_code;
}
