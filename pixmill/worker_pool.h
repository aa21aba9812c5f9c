// The one pool of worker threads of a pixmill run.
//
// Workers start only when work is queued and no started worker is idle, up
// to the pool's size, so a small image never pays for starting threads it
// does not need. A pool of one thread has no workers: every job runs at once
// on the thread that starts it. Results never depend on the number of
// threads: callers cut their work into pieces by the size of the data alone.
//
// Queued work waits in two rings of slots that threads take from and add to
// with atomic operations alone, no lock: a job's hand-over costs a few
// atomic operations, and an idle worker looks for work for a while before
// it sleeps on an atomic counter that a new job wakes it by.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "task_ring.h"

namespace pixmill {

// The most threads PIXMILL_THREADS may ask for.
constexpr unsigned max_threads = 1024;

// The threads a run uses: PIXMILL_THREADS when it is set and not empty (a
// whole number from 1 to max_threads), otherwise the CPUs this process may
// run on (its affinity mask, so that taskset is honoured). Throws Failure
// for any other value of PIXMILL_THREADS.
unsigned thread_count_from_environment();

// A thread count written as a whole number from 1 to max_threads, or nothing.
std::optional<unsigned> thread_count_of(std::string_view text);

// A job started on a pool. wait() blocks until it has run and rethrows what
// it threw; the destructor waits too (without rethrowing), so a job never
// outlives the data its caller gave it, even when the caller unwinds.
class Job {
 public:
  Job() = default;
  Job(Job&&) noexcept = default;
  Job& operator=(Job&& other) noexcept;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  // Rethrows the job's exception, if any, the first time it is called.
  void wait();
  bool pending() const { return state_ != nullptr; }
  // Whether it has run (without waiting); false for no job.
  bool finished() const;

 private:
  friend class WorkerPool;
  struct State;
  std::shared_ptr<State> state_;
};

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();  // runs what is still queued, then joins the workers

  unsigned threads() const { return threads_; }
  // A pool of one thread, for work that runs where it is started.
  static WorkerPool& sequential();

  // Queues `work` for a worker; with one thread, runs it before returning,
  // and so when it cannot be queued: no memory for the job's state (then
  // what it throws comes out of here), thousands of jobs already queued, or
  // no worker to be had at all. A job is handed out only once its work is
  // queued or has run, so no waiter is ever left without it.
  // A job must never wait for another job: workers run jobs to their end,
  // one at a time, and a waiting caller runs queued jobs itself, so a job
  // that waited could wait for one queued behind it forever. Only the
  // thread that started a job waits for it.
  Job start(std::function<void()> work);
  // The same, taken before every job that start() queued: for work that
  // others wait for (the steps of the decoder that come one after the
  // other; a column span's strips, which the bands after them need).
  Job start_first(std::function<void()> work);
  // Runs `work` on the calling thread (work too small to hand over).
  static Job run_here(const std::function<void()>& work);

  // Waits for `job`, running queued jobs on the calling thread meanwhile
  // (none of them waits for another), so that it neither idles nor waits
  // for a worker to wake up; then as Job::wait().
  void wait(Job& job);

  // Runs work(0) … work(count - 1) on the workers and the calling thread and
  // returns when all parts have ended. When one of them throws, on the
  // calling thread or on a worker alike, the others stop at their next
  // index (those already running finish; the later ones do not run), and
  // once all have ended one exception is rethrown: the calling thread's,
  // else the first in the order the workers' parts were started.
  void run_all(size_t count, const std::function<void(size_t)>& work);

 private:
  using Task = std::shared_ptr<Job::State>;
  Job queue(std::function<void()> work, TaskRing<Task>& ring);
  // Takes the next queued task, the first ring's before the other's.
  bool take(Task& task) noexcept;
  // Runs a task taken from a ring: the job's work, released as it ends.
  static void run(Task& task);
  void work_loop();
  // Starts a worker unless all have started; none when no thread can be
  // had.
  void start_worker() noexcept;
  // Runs `work`, keeping what it throws for the one who waits.
  static void run_into(const std::shared_ptr<Job::State>& state, const std::function<void()>& work);

  const unsigned threads_;
  // A queued task is a job's state, holding the job's work until it runs:
  // queueing one moves a pointer and allocates nothing.
  TaskRing<Task> first_, queued_;
  std::atomic<unsigned> idle_{0};    // workers looking for work or asleep
  std::atomic<unsigned> asleep_{0};  // workers asleep on wake_
  std::atomic<uint32_t> wake_{0};    // changed to wake them
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> started_{0};
  std::mutex start_mutex_;             // taken only to start a worker
  std::vector<std::jthread> workers_;  // last member: joined first
};

}  // namespace pixmill
