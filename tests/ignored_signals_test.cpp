// A program started with signals ignored (`nohup`, `trap '' HUP INT; exec
// …`) keeps them ignored: such a signal neither ends the run nor costs it
// its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "png_bytes.h"
#include "support.h"

namespace {

// The signals the process ignores, from /proc/PID/status ("SigIgn:", a hex
// mask in which bit n - 1 stands for signal n).
uint64_t ignored_signals(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

uint64_t mask_of(int signal_number) { return uint64_t{1} << (signal_number - 1); }

// Each program reads its picture from a FIFO, so it waits for the end of it:
// the signals come in the middle of the run whatever the machine's speed.
// A program has set up its handling of signals, the first thing it does,
// once it has opened the FIFO.
TEST(IgnoredSignals, StayIgnoredAndTheRunCompletes) {
  TempDir dir;
  const std::vector<uint8_t> picture = noisy_grey(64, 64);
  write_file(dir / "picture.png", picture);
  write_file(dir / "invert.cmd", std::string("* -1\n+ 16777215\n"));
  ASSERT_EQ(run_program(pixmill_bin(), {dir / "picture.png", dir / "invert.cmd", dir / "expected.png"}).status, 0);
  write_file(dir / "ptrglyph.png", picture);
  ASSERT_EQ(run_program(ptrglyph_bin(), {}, dir.path()).status, 0);
  ASSERT_EQ(rename((dir / "ptrglyph.inc").c_str(), (dir / "expected.inc").c_str()), 0);
  std::remove((dir / "ptrglyph.png").c_str());

  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string fifo, output, expected;
  } cases[] = {
      {pixmill_bin(), {"fifo.png", "invert.cmd", "out.png"}, "fifo.png", "out.png", "expected.png"},
      {ptrglyph_bin(), {}, "ptrglyph.png", "ptrglyph.inc", "expected.inc"},
  };
  const int ignored[] = {SIGHUP, SIGINT};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0);
    std::vector<std::string> args = {"-c", "trap '' HUP INT; exec \"$@\"", "sh", c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.cwd = dir.path();
    RunningProgram run("/bin/sh", args, options);
    const int fifo = open((dir / c.fifo).c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    // All but the last chunk (IEND); the rest comes after the signals.
    const size_t first_part = picture.size() - 12;
    ASSERT_EQ(write(fifo, picture.data(), first_part), static_cast<ssize_t>(first_part));
    for (int signal_number : ignored) {
      EXPECT_TRUE(ignored_signals(run.pid()) & mask_of(signal_number)) << "not ignored: " << signal_number;
      kill(run.pid(), signal_number);
    }
    // The signals would have been handled by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int signal_number : ignored) {
      EXPECT_TRUE(ignored_signals(run.pid()) & mask_of(signal_number)) << "not ignored: " << signal_number;
    }
    // A program that died of a signal is reported below, not by SIGPIPE here.
    const auto pipe_action = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write(fifo, picture.data() + first_part, picture.size() - first_part),
              static_cast<ssize_t>(picture.size() - first_part));
    std::signal(SIGPIPE, pipe_action);
    close(fifo);
    const RunResult r = run.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.output.ends_with(".png")) {
      EXPECT_TRUE(same_picture(dir / c.output, dir / c.expected));
    } else {
      EXPECT_EQ(read_file(dir / c.output), read_file(dir / c.expected));
    }
    std::remove((dir / c.fifo).c_str());
  }
  for (const std::string& name : dir.entries()) EXPECT_NE(name[0], '.') << name << " left behind";
}

}  // namespace
