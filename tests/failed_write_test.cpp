// Writes that fail: the report is one line, the status 1, and no file is
// left at the output name (an existing one is left as it was).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "png_bytes.h"
#include "support.h"

namespace {

bool can_drop_to_nobody() { return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0; }

struct FailedWrite : ::testing::Test {
  TempDir dir;
  std::string small = dir / "small.png", large = dir / "large.png";
  void SetUp() override {
    chmod(dir.path().c_str(), 0755);
    write_file(small, grey_file(4, 4));
    write_file(large, noisy_grey(1024, 1024));
  }
};

TEST_F(FailedWrite, DeviceFullSmallAndLarge) {
  for (const std::string& in : {small, large}) {
    RunResult r = run_program(pixmill_bin(), {in, "", "/dev/full"});
    EXPECT_EQ(r.status, 1) << in;
    EXPECT_EQ(r.err.rfind("Unable to write file /dev/full: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(FailedWrite, DiskFillingMidWriteKeepsTheOldOutput) {
  const std::string out = dir / "out.png";
  write_file(out, std::string("the previous result"));
  RunOptions options;
  options.file_size_limit = 100000;  // the large output needs about 1 MB
  // The limit's signal, SIGXFSZ, is left at its default action here: the
  // program ignores it itself so that the write fails and is reported.
  RunResult r = run_program(pixmill_bin(), {large, "", out}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unable to write file " + out + ": File too large.\n");
  EXPECT_EQ(read_file(out), "the previous result");
  EXPECT_EQ(dir.entries().size(), 3u);  // no temporary file left behind
}

TEST_F(FailedWrite, ReadOnlyDirectoryAndFile) {
  if (!can_drop_to_nobody()) GTEST_SKIP() << "cannot run as an unprivileged user";
  const std::string locked = dir / "locked";
  mkdir(locked.c_str(), 0755);
  write_file(locked + "/out.png", std::string("kept"));
  chmod(locked.c_str(), 0555);
  write_file(dir / "readonly.png", std::string("kept too"));
  chmod((dir / "readonly.png").c_str(), 0444);
  RunOptions options;
  options.as_nobody = true;
  for (const std::string& out : {locked + "/out.png", locked + "/new.png", dir / "readonly.png"}) {
    RunResult r = run_program(pixmill_bin(), {small, "", out}, options);
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, "Unable to open file " + out + ".\n");
  }
  EXPECT_EQ(read_file(locked + "/out.png"), "kept");
  EXPECT_FALSE(file_exists(locked + "/new.png"));
  EXPECT_EQ(read_file(dir / "readonly.png"), "kept too");
}

TEST_F(FailedWrite, GeneratorIncludeFile) {
  std::vector<std::vector<uint8_t>> rows(200, std::vector<uint8_t>(8, 0));
  write_file(dir / "ptrglyph.png", encode_fixture(grey8(rows)));

  // Mid-write failure: 200 row lines need about 4.8 kB.
  write_file(dir / "ptrglyph.inc", std::string("old table\n"));
  RunOptions options;
  options.cwd = dir.path();
  options.file_size_limit = 1000;
  RunResult full = run_program(ptrglyph_bin(), {}, options);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "arrow: ptrglyph.inc: File too large\n");
  EXPECT_EQ(read_file(dir / "ptrglyph.inc"), "old table\n");

  // The include file as a link to /dev/full: written directly, fails on close.
  std::remove((dir / "ptrglyph.inc").c_str());
  ASSERT_EQ(symlink("/dev/full", (dir / "ptrglyph.inc").c_str()), 0);
  RunResult device = run_program(ptrglyph_bin(), {}, dir.path());
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.err, "arrow: ptrglyph.inc: No space left on device\n");
  std::remove((dir / "ptrglyph.inc").c_str());

  if (can_drop_to_nobody()) {
    write_file(dir / "ptrglyph.inc", std::string("old table\n"));
    chmod(dir.path().c_str(), 0555);
    options.file_size_limit = -1;
    options.as_nobody = true;
    RunResult locked = run_program(ptrglyph_bin(), {}, options);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "arrow: Permission denied\n");
    EXPECT_EQ(read_file(dir / "ptrglyph.inc"), "old table\n");
  }
}

}  // namespace
