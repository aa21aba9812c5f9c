#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "ordered_jobs.h"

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

// Whichever part of run_all throws, on the calling thread or on a worker,
// the others take no more indices.
TEST(WorkerPool, RunAllStopsAtTheFirstFailureOfAnyPart) {
  const std::thread::id caller = std::this_thread::get_id();
  for (bool on_worker : {false, true}) {
    WorkerPool pool(4);
    std::atomic<bool> thrown{false};
    std::atomic<size_t> after{0};  // indices begun after the failure
    auto work = [&](size_t) {
      if (thrown) {
        // Slow, so that each part begins at most one index while the
        // failure is on its way.
        ++after;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
      }
      const bool mine = (std::this_thread::get_id() != caller) == on_worker;
      if (mine && !thrown.exchange(true)) throw std::runtime_error("part");
      // The other parts wait for the failure (a few seconds at most), so
      // that they have indices left to take after it.
      for (int i = 0; i < 5000 && !thrown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    EXPECT_THROW(pool.run_all(1000, work), std::runtime_error);
    EXPECT_TRUE(thrown);
    // At most the index each other part had begun, and one each that it
    // fetched as the failure came.
    EXPECT_LE(after.load(), 2u * pool.threads()) << (on_worker ? "a worker threw" : "the caller threw");
  }
}

// An exception whose destructor records the thread it ends on.
struct Traced {
  std::atomic<std::thread::id>* ended_on;
  explicit Traced(std::atomic<std::thread::id>* ended) : ended_on(ended) {}
  Traced(const Traced& other) = default;
  ~Traced() { ended_on->store(std::this_thread::get_id()); }
};

// Holds up the worker's release of the job: destroyed on any thread but
// the waiter's (on the worker, after the job has run), it waits until the
// waiter is done.
struct SlowToRelease {
  std::thread::id waiter;
  std::atomic<bool>* waiter_done;
  ~SlowToRelease() {
    if (std::this_thread::get_id() == waiter) return;
    for (int i = 0; i < 5000 && !*waiter_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// The waiter takes the exception out of the job: the exception ends on the
// waiting thread, never on the worker, even when the worker lets go of the
// job last. (A worker that released it would free what the waiter used
// without any ordering between them, which ThreadSanitizer reports.)
TEST(WorkerPool, AJobsExceptionEndsOnTheWaitingThread) {
  std::atomic<std::thread::id> ended_on{};
  std::atomic<bool> waiter_done{false};
  {
    WorkerPool pool(2);
    Job job = pool.start(
        [&ended_on, hold = SlowToRelease{std::this_thread::get_id(), &waiter_done}] { throw Traced(&ended_on); });
    try {
      job.wait();
      ADD_FAILURE() << "no exception";
    } catch (const Traced& traced) {
      EXPECT_EQ(traced.ended_on, &ended_on);
    }
    EXPECT_EQ(ended_on.load(), std::this_thread::get_id()) << "the exception outlived the waiter's hold on it";
    waiter_done = true;
  }  // joins the worker: whatever it held has gone
  EXPECT_EQ(ended_on.load(), std::this_thread::get_id()) << "the exception ended on another thread";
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

// Jobs of uneven length, some items without a job: items come back in the
// order they were started, never more than the limit in flight, and an item
// is handed out again only once its job has ended and it was consumed, so
// no more items are made than the limit and those held at once.
TEST(OrderedJobs, ConsumesInStartOrderAndReusesOnlyWaitedItems) {
  struct Item {
    size_t number = 0;
    bool job_ended = false;  // written by the job
    bool consumed = true;    // a new item is as good as a consumed one
  };
  for (unsigned threads : {1u, 4u}) {
    for (size_t limit : {1u, 3u}) {
      for (auto run : {OrderedJobs<Item>::Run::on_pool, OrderedJobs<Item>::Run::on_calling_thread}) {
        WorkerPool pool(threads);
        std::vector<size_t> order;
        OrderedJobs<Item>* window = nullptr;
        OrderedJobs<Item> jobs(pool, limit, run, [&](Item& item) {
          EXPECT_TRUE(item.job_ended) << item.number;
          EXPECT_LE(window->in_flight(), limit);
          order.push_back(item.number);
          item.consumed = true;
        });
        window = &jobs;
        constexpr size_t count = 200;
        for (size_t n = 0; n < count; ++n) {
          Item& item = jobs.acquire();
          ASSERT_TRUE(item.consumed) << "item " << item.number << " handed out again before it was consumed";
          item = Item{n, false, false};
          std::function<void()> work;
          if (n % 7 == 3) {
            item.job_ended = true;  // no job
          } else {
            work = [&item, n] {
              std::this_thread::sleep_for(std::chrono::microseconds(n % 5 == 0 ? 500 : 20));
              item.job_ended = true;
            };
          }
          jobs.start(item, std::move(work));
          EXPECT_LE(jobs.in_flight(), limit);
          if (n % 11 == 0) jobs.consume_finished();
        }
        jobs.consume_all();
        ASSERT_EQ(order.size(), count);
        for (size_t n = 0; n < count; ++n) ASSERT_EQ(order[n], n);
        EXPECT_LE(jobs.items(), limit + 1) << threads << " threads, limit " << limit;
      }
    }
  }
}

// A job that throws: its exception comes out where its item is consumed,
// and the items after it are not consumed (the window is given up).
TEST(OrderedJobs, AJobsFailureComesOutInItsTurn) {
  WorkerPool pool(4);
  std::vector<int> consumed;
  OrderedJobs<int> jobs(pool, 3, OrderedJobs<int>::Run::on_pool, [&](int& item) { consumed.push_back(item); });
  try {
    for (int n = 0; n < 10; ++n) {
      int& item = jobs.acquire();
      item = n;
      jobs.start(item, [n] {
        if (n == 4) throw std::runtime_error("4");
      });
    }
    jobs.consume_all();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "4");
  }
  EXPECT_EQ(consumed, (std::vector<int>{0, 1, 2, 3}));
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
