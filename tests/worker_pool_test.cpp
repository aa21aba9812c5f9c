#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "failure.h"

namespace pixmill {
namespace {

TEST(WorkerPool, RunAllRunsEveryIndexOnceForAnyThreadCount) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    WorkerPool pool(threads);
    for (size_t count : {0u, 1u, 2u, 7u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      pool.run_all(count, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " " << count << " " << i;
    }
  }
}

TEST(WorkerPool, FailuresReachTheOneWhoWaits) {
  for (unsigned threads : {1u, 4u}) {
    WorkerPool pool(threads);
    EXPECT_THROW(pool.run_all(100,
                              [](size_t i) {
                                if (i == 37) throw std::runtime_error("37");
                              }),
                 std::runtime_error);
    Job job = pool.start([] { throw Failure("late\n"); });
    try {
      job.wait();
      ADD_FAILURE() << "no exception";
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "late\n");
    }
    job.wait();  // rethrown once only
  }
}

TEST(WorkerPool, AJobNeverOutlivesItsHandle) {
  WorkerPool pool(4);
  std::vector<int> results(64, 0);
  {
    std::vector<Job> jobs;
    for (size_t i = 0; i < results.size(); ++i) jobs.push_back(pool.start([&results, i] { results[i] = int(i) * 3; }));
  }  // every handle's destructor waits
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], int(i) * 3);
  Job reassigned = pool.start([&] { results[0] = -1; });
  reassigned = pool.start([&] { results[1] = -2; });  // waits for the first
  EXPECT_EQ(results[0], -1);
  reassigned.wait();
  EXPECT_EQ(results[1], -2);
}

// Jobs started from several threads at once, from within jobs too, more
// of them at a time than the rings hold, first and last: each runs once,
// and every handle sees its own job's work done.
TEST(WorkerPool, EveryJobRunsOnceHoweverManyStartThem) {
  for (unsigned threads : {2u, 4u, 9u}) {
    WorkerPool pool(threads);
    constexpr size_t per_starter = 3000, starters = 4;
    std::vector<std::atomic<int>> runs(per_starter * starters);
    pool.run_all(starters, [&](size_t starter) {
      std::vector<Job> jobs;
      for (size_t i = 0; i < per_starter; ++i) {
        const size_t index = starter * per_starter + i;
        auto work = [&runs, index] { runs[index].fetch_add(1); };
        jobs.push_back(i % 3 ? pool.start(work) : pool.start_first(work));
      }
      for (size_t i = 0; i < jobs.size(); ++i) {
        pool.wait(jobs[i]);
        ASSERT_EQ(runs[starter * per_starter + i].load(), 1);
      }
    });
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " " << i;
  }
}

TEST(WorkerPool, ThreadCountFromTheEnvironment) {
  unsetenv("PIXMILL_THREADS");
  EXPECT_GE(thread_count_from_environment(), 1u);
  setenv("PIXMILL_THREADS", "", 1);
  EXPECT_GE(thread_count_from_environment(), 1u);
  for (const char* good : {"1", "3", "1024", "0007"}) {
    setenv("PIXMILL_THREADS", good, 1);
    EXPECT_EQ(thread_count_from_environment(), static_cast<unsigned>(std::stoul(good))) << good;
  }
  for (const char* bad : {"0", "1025", "-1", "+2", " 2", "2 ", "two", "4x", "99999999999"}) {
    setenv("PIXMILL_THREADS", bad, 1);
    try {
      thread_count_from_environment();
      ADD_FAILURE() << bad;
    } catch (const Failure& f) {
      EXPECT_EQ(std::string(f.what()),
                std::string("Invalid PIXMILL_THREADS value \"") + bad + "\": give a whole number from 1 to 1024.\n");
    }
  }
  unsetenv("PIXMILL_THREADS");
}

}  // namespace
}  // namespace pixmill
