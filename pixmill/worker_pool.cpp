#include "worker_pool.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <system_error>

#include "failure.h"
#include "messages.h"

namespace pixmill {

struct Job::State {
  std::function<void()> work;  // until it runs
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::exception_ptr failure;

  void finish(std::exception_ptr thrown) {
    std::lock_guard lock(mutex);
    failure = std::move(thrown);
    done = true;
    done_signal.notify_all();
  }
};

namespace {

// A pause in a loop that waits for another thread.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

unsigned cpus_of_this_process() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace

std::optional<unsigned> thread_count_of(std::string_view digits) {
  unsigned value = 0;
  bool valid = digits.size() <= 4;
  for (char c : digits) {
    valid = valid && c >= '0' && c <= '9';
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!valid || value < 1 || value > max_threads) return std::nullopt;
  return value;
}

unsigned thread_count_from_environment() {
  const char* text = std::getenv("PIXMILL_THREADS");
  if (!text || !*text) return cpus_of_this_process();
  const std::optional<unsigned> count = thread_count_of(text);
  if (!count) throw Failure(messages::invalid_threads(text, max_threads));
  return *count;
}

Job& Job::operator=(Job&& other) noexcept {
  if (this != &other) {
    if (state_) {
      try {
        wait();
      } catch (...) {
      }
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Job::~Job() {
  if (!state_) return;
  try {
    wait();
  } catch (...) {
    // Whoever cared about the failure has already unwound.
  }
}

bool Job::finished() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void Job::wait() {
  if (!state_) return;
  const std::shared_ptr<State> state = std::move(state_);
  std::exception_ptr failure;
  {
    std::unique_lock lock(state->mutex);
    state->done_signal.wait(lock, [&] { return state->done; });
    // Taken out of the state: the exception then ends on this thread, never
    // on the worker that may release the state last.
    failure = std::move(state->failure);
  }
  if (failure) std::rethrow_exception(failure);
}

void WorkerPool::run_into(const std::shared_ptr<Job::State>& state, const std::function<void()>& work) {
  std::exception_ptr thrown;
  try {
    work();
  } catch (...) {
    thrown = std::current_exception();
  }
  state->finish(std::move(thrown));
}

namespace {

// The pool whose worker the current thread is, if any.
thread_local const WorkerPool* pool_of_this_thread = nullptr;

}  // namespace

WorkerPool::WorkerPool(unsigned threads) : threads_(threads ? threads : 1) {}

WorkerPool::~WorkerPool() {
  stopping_.store(true);
  wake_.fetch_add(1);
  wake_.notify_all();
  workers_.clear();  // joins
}

Job WorkerPool::run_here(const std::function<void()>& work) {
  Job job;
  try {
    job.state_ = std::make_shared<Job::State>();
  } catch (const std::bad_alloc&) {
    // No memory for the job's state: what it throws comes out of here.
    work();
    return job;
  }
  run_into(job.state_, work);
  return job;
}

WorkerPool& WorkerPool::sequential() {
  // It has no workers and no queue: every job runs in start(), which
  // touches nothing shared.
  static WorkerPool one(1);
  return one;
}

Job WorkerPool::start(std::function<void()> work) { return queue(std::move(work), queued_); }

Job WorkerPool::start_first(std::function<void()> work) { return queue(std::move(work), first_); }

Job WorkerPool::queue(std::function<void()> work, TaskRing<Task>& ring) {
  if (threads_ == 1) return run_here(work);
  Task state;
  try {
    state = std::make_shared<Job::State>();
  } catch (const std::bad_alloc&) {
    return run_here(work);
  }
  state->work = std::move(work);
  // From here on nothing allocates or throws: the job is handed out with
  // its task queued, or run.
  Job job;
  job.state_ = state;
  // A full ring (a thousand jobs queued) takes no more: the caller runs the
  // job itself, as it would with no workers.
  if (!ring.push(state)) {
    run(state);
    return job;
  }
  // Pairs with the fence in work_loop: either the sleeper sees the task, or
  // this sees the sleeper and wakes it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (idle_.load(std::memory_order_relaxed) == 0 && started_.load(std::memory_order_relaxed) < threads_) {
    start_worker();
    // No thread to be had and no worker: the caller runs what is queued.
    if (started_.load() == 0) {
      for (Task queued; take(queued);) run(queued);
    }
  } else if (asleep_.load(std::memory_order_relaxed) > 0) {
    wake_.fetch_add(1);
    wake_.notify_one();
  }
  return job;
}

void WorkerPool::start_worker() noexcept {
  try {
    std::lock_guard lock(start_mutex_);
    if (started_.load() >= threads_) return;
    workers_.emplace_back([this] { work_loop(); });
    started_.fetch_add(1);
  } catch (...) {
    // std::bad_alloc, or std::system_error: no thread to be had; the
    // workers there are take the job.
  }
}

bool WorkerPool::take(Task& task) noexcept { return first_.pop(task) || queued_.pop(task); }

void WorkerPool::run(Task& task) {
  const Task state = std::move(task);
  const std::function<void()> work = std::move(state->work);  // released here, as it was given
  run_into(state, work);
}

void WorkerPool::wait(Job& job) {
  Task task;
  auto help = [&] { run(task); };
  // A worker that waits runs queued jobs meanwhile, so that workers waiting
  // for jobs never wait for one another.
  if (pool_of_this_thread == this) {
    while (job.pending() && !job.finished() && take(task)) help();
    job.wait();
    return;
  }
  // The thread that feeds the workers watches its job for a while, and
  // takes queued jobs only when more wait than there are workers to take
  // them, or when the watch ends first (workers not being scheduled): a job
  // it ran would hold up the next band it hands over.
  constexpr int looks = 2000;
  for (int look = 0; look < looks && job.pending() && !job.finished(); ++look) {
    if (queued_.size() + first_.size() > threads_ && take(task)) {
      help();
      look = 0;
    } else {
      relax();
    }
  }
  while (job.pending() && !job.finished() && take(task)) help();
  job.wait();
}

void WorkerPool::run_all(size_t count, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  struct Indices {
    std::atomic<size_t> next{0};
    const size_t count;
    const std::function<void(size_t)>& work;
  } indices{{0}, count, work};
  // One pointer: a std::function holds it without allocating, so that
  // starting a helper cannot fail for want of memory (start() itself then
  // runs the job here). Whichever part throws, the others stop at their
  // next index.
  auto take_indices = [shared = &indices] {
    try {
      for (size_t i = shared->next.fetch_add(1); i < shared->count; i = shared->next.fetch_add(1)) shared->work(i);
    } catch (...) {
      shared->next.store(shared->count);
      throw;
    }
  };
  const size_t helpers = std::min<size_t>(count, threads_) - 1;
  std::vector<Job> jobs(helpers);
  for (Job& job : jobs) job = start(take_indices);
  std::exception_ptr first;
  try {
    take_indices();
  } catch (...) {
    first = std::current_exception();
  }
  for (Job& job : jobs) {
    try {
      job.wait();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void WorkerPool::work_loop() {
  pool_of_this_thread = this;
  // Looks this many times for work before it sleeps: a band's hand-over is
  // a few microseconds, a sleep and a wake-up a system call each.
  constexpr int looks = 4000;
  Task task;
  idle_.fetch_add(1);
  for (;;) {
    bool found = false;
    for (int look = 0; look < looks && !found; ++look) {
      found = take(task);
      if (!found) relax();
    }
    if (!found) {
      const uint32_t seen = wake_.load();
      asleep_.fetch_add(1);
      std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with the one in queue()
      found = take(task);
      if (!found) {
        if (stopping_.load()) {
          asleep_.fetch_sub(1);
          return;
        }
        wake_.wait(seen);
      }
      asleep_.fetch_sub(1);
      if (!found) continue;
    }
    idle_.fetch_sub(1);
    run(task);
    idle_.fetch_add(1);
  }
}

}  // namespace pixmill
