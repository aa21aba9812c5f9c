// What every tool does first, before it opens any file.
#pragma once

namespace pixmill {

// Makes the process ready to run:
// - descriptors 0, 1 and 2 are open: any of them that is closed is opened
//   onto /dev/null, so that no file the tool opens later takes its number
//   (a temporary output as descriptor 2 would receive the reports);
// - the signal cleanup is installed (install_signal_cleanup);
// - some memory can be had: the C++ runtime takes its reserve for exceptions
//   at start, and a process that could get none then cannot even report
//   running out of memory later.
// Returns true, or false when the tool cannot run: `out_of_memory_line`
// has then been written to standard error when memory ran out, and nothing
// when a standard descriptor could not be opened. The tool then ends with
// status 1.
bool start_process(const char* out_of_memory_line);

}  // namespace pixmill
