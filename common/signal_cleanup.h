// Removes the temporary files of unfinished outputs when a signal ends the
// process. A fixed table holds every temporary file the process has open,
// so several outputs may be written at once, from several threads; the
// handler only reads the table and calls unlinkat, which is
// async-signal-safe.
#pragma once

namespace pixmill {

// For every signal whose default action ends the process and whose
// disposition is still the default (an ignored signal stays ignored),
// installs a handler that removes the registered temporary files, restores
// the default action and raises the signal again, so the exit status stays
// 128 + n. SIGXFSZ is ignored instead: a write past the file size limit
// then fails with EFBIG and is reported like any failed write. SIGKILL
// cannot be caught: after it a temporary file may remain.
void install_signal_cleanup();

// Records that `name` (at most NAME_MAX bytes) in the directory open as
// `directory` is to be removed on such a signal; both must stay valid until
// the entry is released. Returns the entry, or -1 when the table is full.
int register_temporary(int directory, const char* name);

// Forgets the entry. False when a handler is removing it at this moment
// (the process is ending): its directory must then stay open.
bool release_temporary(int entry);

}  // namespace pixmill
