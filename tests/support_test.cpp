// The test harness itself: a program that hangs is stopped and reported, a
// scratch directory goes however a test left it, the options reach the
// program, and the PngSuite is found where the environment says.
#include "support.h"

#include <gtest/gtest-spi.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

TEST(Support, ProgramPastItsTimeLimitIsKilledAndReported) {
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(200);
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  // A shell whose child sleeps: the whole process group must go.
  EXPECT_NONFATAL_FAILURE(result = run_program("/bin/sh", {"-c", "sleep 30; echo late"}, options), "was killed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(result.status, 128 + 9);
  EXPECT_EQ(result.out, "");
}

TEST(Support, TempDirGoesWithLockedContents) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0755), 0);
    write_file(dir / "locked/file", std::string("x"));
    ASSERT_EQ(symlink("/dev/full", (dir / "locked/link").c_str()), 0);
    chmod((dir / "locked").c_str(), 0);
    chmod(dir.path().c_str(), 0555);
  }
  EXPECT_FALSE(file_exists(path));
}

TEST(Support, EnvironmentAndAddressSpaceLimitApplyToTheProgramAlone) {
  setenv("PIXMILL_SUPPORT_KEPT", "kept", 1);
  setenv("PIXMILL_SUPPORT_REPLACED", "old", 1);
  RunOptions options;
  options.environment = {"PIXMILL_SUPPORT_REPLACED=new", "PIXMILL_SUPPORT_ADDED=added"};
  options.address_space_limit = 64L << 20;
  const RunResult r = run_program(
      "/bin/sh", {"-c", "echo $PIXMILL_SUPPORT_KEPT $PIXMILL_SUPPORT_REPLACED $PIXMILL_SUPPORT_ADDED; ulimit -v"},
      options);
  EXPECT_EQ(r.out, "kept new added\n65536\n");  // ulimit -v counts KiB
  EXPECT_STREQ(std::getenv("PIXMILL_SUPPORT_REPLACED"), "old");
  EXPECT_EQ(std::getenv("PIXMILL_SUPPORT_ADDED"), nullptr);
  unsetenv("PIXMILL_SUPPORT_KEPT");
  unsetenv("PIXMILL_SUPPORT_REPLACED");
}

TEST(Support, PngSuiteFolderFromTheEnvironmentComesFirst) {
  const char* set = std::getenv("PIXMILL_PNGSUITE_DIR");
  const std::string before = set ? set : "";
  unsetenv("PIXMILL_PNGSUITE_DIR");
  const std::string configured = pngsuite_dir();
  setenv("PIXMILL_PNGSUITE_DIR", "/elsewhere/pngsuite", 1);
  EXPECT_EQ(pngsuite_dir(), "/elsewhere/pngsuite");
  setenv("PIXMILL_PNGSUITE_DIR", "", 1);
  EXPECT_EQ(pngsuite_dir(), configured);
  if (set) {
    setenv("PIXMILL_PNGSUITE_DIR", before.c_str(), 1);
  } else {
    unsetenv("PIXMILL_PNGSUITE_DIR");
  }
}

}  // namespace
