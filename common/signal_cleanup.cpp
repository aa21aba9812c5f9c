#include "signal_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>

namespace pixmill {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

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

extern "C" void remove_temporaries_and_reraise(int signal_number) {
  for (Entry& entry : entries) {
    int expected = live;
    if (entry.state.compare_exchange_strong(expected, removing, std::memory_order_acquire)) {
      unlinkat(entry.directory, entry.name, 0);
    }
  }
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, with the default action, when the handler returns
}

// Signals whose default action ends the process (terminate or core dump).
const int fatal_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
};

void take_over_if_default(int signal_number, const struct sigaction& action) {
  struct sigaction old {};
  if (sigaction(signal_number, nullptr, &old) != 0) return;
  // A disposition set before (ignored by the parent, or a sanitizer's
  // handler) is left alone.
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_signal_cleanup() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_reraise;
  sigfillset(&action.sa_mask);  // no second signal interrupts the removal
  for (int signal_number : fatal_signals) take_over_if_default(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    take_over_if_default(signal_number, action);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

int register_temporary(int directory, const char* name) {
  const size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
  for (size_t i = 0; i < entry_count; ++i) {
    int expected = free_entry;
    if (entries[i].state.compare_exchange_strong(expected, filling, std::memory_order_acquire)) {
      entries[i].directory = directory;
      std::memcpy(entries[i].name, name, length + 1);
      entries[i].state.store(live, std::memory_order_release);
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool release_temporary(int entry) {
  int expected = live;
  return entries[entry].state.compare_exchange_strong(expected, free_entry, std::memory_order_release);
}

}  // namespace pixmill
