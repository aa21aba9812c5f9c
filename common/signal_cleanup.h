// Removes the temporary files of unfinished outputs when a signal ends the
// process. A fixed table holds every temporary file the process has open,
// so several outputs may be written at once, from several threads; the
// handler only reads the table and calls unlinkat, which is
// async-signal-safe.
//
// Once such a signal has arrived the process is ending: the handler marks
// it so before it empties the table, and from then on no thread creates
// another temporary file or reports a failure that the removal itself
// caused (a rename that finds its file gone); such a thread waits for the
// signal to end the process instead.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace pixmill {

// For every signal whose default action ends the process and whose
// disposition is still the default (an ignored signal stays ignored),
// installs a handler that removes the registered temporary files, restores
// the default action and raises the signal again, so the exit status stays
// 128 + n. SIGXFSZ is ignored instead: a write past the file size limit
// then fails with EFBIG and is reported like any failed write. SIGKILL
// cannot be caught: after it a temporary file may remain.
void install_signal_cleanup();

// Creates the file `name` (at most NAME_MAX bytes) in the directory open as
// `directory`, with openat(O_CREAT | O_EXCL | `flags`, `mode`), registered
// for removal on such a signal before it exists, as an uninterrupted step;
// both must stay valid until the entry is released. Returns the descriptor
// and sets `entry`, or -1 with errno set (EMFILE when the table is full) and
// `entry` -1. Once the process is ending it creates nothing and waits for
// the end.
int create_temporary(int directory, const char* name, int flags, mode_t mode, int& entry);

// Forgets the entry. False when a handler is removing it at this moment
// (the process is ending): its directory must then stay open.
bool release_temporary(int entry);

// Whether a signal is ending the process.
bool process_ending();

// Waits for the signal that is ending the process; never returns.
[[noreturn]] void wait_for_the_end();

// While an object of this class lives, its thread takes a step that a
// signal must not cut short (the creation of a temporary file, the rewrite
// of an existing file in place): the signals sent to the process are held
// back on this thread, and a handler running on another thread waits until
// the step is over, so that no temporary file comes into being after the
// handler's removal and a file rewritten in place is found either as it
// was or complete. Made when the process is ending, it waits for the end.
class UninterruptedStep {
 public:
  UninterruptedStep();
  ~UninterruptedStep();
  UninterruptedStep(const UninterruptedStep&) = delete;
  UninterruptedStep& operator=(const UninterruptedStep&) = delete;

 private:
  sigset_t mask_before_;
};

}  // namespace pixmill
