// The test harness itself: a program that hangs is stopped and reported,
// and a scratch directory goes however a test left it.
#include "support.h"

#include <gtest/gtest-spi.h>
#include <sys/stat.h>

#include <chrono>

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

}  // namespace
