#include "worker_pool.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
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

WorkerPool::WorkerPool(unsigned threads) : threads_(threads ? threads : 1) {}

WorkerPool::~WorkerPool() {
  for (std::jthread& worker : workers_) worker.request_stop();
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

Job WorkerPool::start(std::function<void()> work) { return queue(std::move(work), false); }

Job WorkerPool::start_first(std::function<void()> work) { return queue(std::move(work), true); }

Job WorkerPool::queue(std::function<void()> work, bool first) {
  if (threads_ == 1) return run_here(work);
  std::shared_ptr<Job::State> state;
  try {
    state = std::make_shared<Job::State>();
  } catch (const std::bad_alloc&) {
    return run_here(work);
  }
  state->work = std::move(work);
  std::unique_lock lock(mutex_);
  // The job is handed out only once its task is queued: a task that cannot
  // be queued, or a worker that cannot be started when there is none, leaves
  // the job to the caller, who runs it now; no waiter is ever left without
  // it.
  bool queued = false;
  try {
    auto task = [state] {
      const std::function<void()> work = std::move(state->work);  // released here, as it was given
      run_into(state, work);
    };
    if (first) {
      queue_.push_front(std::move(task));
    } else {
      queue_.push_back(std::move(task));
    }
    queued = true;
    if (queue_.size() > idle_ && workers_.size() < threads_) {
      workers_.emplace_back([this](std::stop_token stop) { work_loop(stop); });
    }
  } catch (...) {  // std::bad_alloc, or std::system_error when no thread can be had
    if (queued && workers_.empty()) {
      if (first) {
        queue_.pop_front();
      } else {
        queue_.pop_back();
      }
      queued = false;
    }
  }
  lock.unlock();
  Job job;
  job.state_ = std::move(state);
  if (queued) {
    wake_.notify_one();
  } else {
    run_into(job.state_, job.state_->work);
  }
  return job;
}

void WorkerPool::wait(Job& job) {
  while (job.pending() && !job.finished()) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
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

void WorkerPool::work_loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, stop, [&] { return !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopped, nothing left to run
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace pixmill
