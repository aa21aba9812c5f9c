#include "signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>

namespace pixmill {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free atomics");

// An entry is claimed (free -> filling), filled, then published (live). The
// handler takes a live entry (live -> removing) before it reads it, so it
// never reads one that is being refilled, and its owner sees that.
enum EntryState : int { free_entry, filling, live, removing };

struct Entry {
  std::atomic<int> state{free_entry};
  int directory = -1;
  char name[NAME_MAX + 1] = {};
};

// Each output holds two descriptors while it is written (the file and its
// directory), so this outlasts the default limit of 1024 descriptors.
constexpr size_t entry_count = 512;
Entry entries[entry_count];

// Set by the handler before it empties the table.
std::atomic<bool> ending{false};

// Uninterrupted steps under way, and how many of them on this thread.
std::atomic<int> steps{0};
thread_local int steps_here = 0;

extern "C" void remove_temporaries_and_reraise(int signal_number) {
  ending.store(true);
  // A step on another thread is let finish (its thread holds the signals
  // back); one on this thread was interrupted by a fault and cannot.
  while (steps.load() > steps_here) {
    const timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  }
  for (Entry& entry : entries) {
    int expected = live;
    if (entry.state.compare_exchange_strong(expected, removing)) unlinkat(entry.directory, entry.name, 0);
  }
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, with the default action, when the handler returns
}

// Signals whose default action ends the process (terminate or core dump),
// sent by others; and those a fault of the thread itself raises.
const int sent_signals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
    SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
};
const int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

void take_over_if_default(int signal_number, const struct sigaction& action) {
  struct sigaction old {};
  if (sigaction(signal_number, nullptr, &old) != 0) return;
  // A disposition set before (ignored by the parent, or a sanitizer's
  // handler) is left alone.
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) sigaction(signal_number, &action, nullptr);
}

int claim_entry(int directory, const char* name) {
  const size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
  for (size_t i = 0; i < entry_count; ++i) {
    int expected = free_entry;
    if (entries[i].state.compare_exchange_strong(expected, filling)) {
      entries[i].directory = directory;
      std::memcpy(entries[i].name, name, length + 1);
      entries[i].state.store(live);
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

void install_signal_cleanup() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_reraise;
  sigfillset(&action.sa_mask);  // no second signal interrupts the removal
  for (int signal_number : sent_signals) take_over_if_default(signal_number, action);
  for (int signal_number : fault_signals) take_over_if_default(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    take_over_if_default(signal_number, action);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

int create_temporary(int directory, const char* name, int flags, mode_t mode, int& entry) {
  entry = -1;
  const UninterruptedStep creation;
  const int claimed = claim_entry(directory, name);
  if (claimed < 0) {
    errno = EMFILE;
    return -1;
  }
  const int fd = openat(directory, name, O_CREAT | O_EXCL | flags, mode);
  if (fd < 0) {
    const int error = errno;
    release_temporary(claimed);
    errno = error;
    return -1;
  }
  entry = claimed;
  return fd;
}

bool release_temporary(int entry) {
  int expected = live;
  return entries[entry].state.compare_exchange_strong(expected, free_entry);
}

bool process_ending() { return ending.load(); }

void wait_for_the_end() {
  for (;;) pause();
}

UninterruptedStep::UninterruptedStep() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : sent_signals) sigaddset(&held, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&held, signal_number);
  pthread_sigmask(SIG_BLOCK, &held, &mask_before_);
  // Counted before `ending` is looked at: a handler that set it after this
  // look waits for the step.
  steps.fetch_add(1);
  if (ending.load()) {
    steps.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
    wait_for_the_end();
  }
  ++steps_here;
}

UninterruptedStep::~UninterruptedStep() {
  --steps_here;
  steps.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);  // a signal held back comes now
}

}  // namespace pixmill
