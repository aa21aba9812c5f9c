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

unsigned thread_count_from_environment() {
  const char* text = std::getenv("PIXMILL_THREADS");
  if (!text || !*text) return cpus_of_this_process();
  unsigned value = 0;
  const std::string_view digits(text);
  bool valid = digits.size() <= 4;
  for (char c : digits) {
    valid = valid && c >= '0' && c <= '9';
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!valid || value < 1 || value > max_threads) {
    throw Failure(messages::invalid_threads(text, max_threads));
  }
  return value;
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

WorkerPool& WorkerPool::sequential() {
  // It has no workers and no queue: every job runs in start(), which
  // touches nothing shared.
  static WorkerPool one(1);
  return one;
}

WorkerPool::~WorkerPool() {
  for (std::jthread& worker : workers_) worker.request_stop();
  wake_.notify_all();
  workers_.clear();  // joins
}

Job WorkerPool::run_here(const std::function<void()>& work) {
  Job job;
  job.state_ = std::make_shared<Job::State>();
  run_into(job.state_, work);
  return job;
}

Job WorkerPool::start(std::function<void()> work) { return queue(std::move(work), false); }

Job WorkerPool::start_first(std::function<void()> work) { return queue(std::move(work), true); }

Job WorkerPool::queue(std::function<void()> work, bool first) {
  if (threads_ == 1) return run_here(work);
  Job job;
  job.state_ = std::make_shared<Job::State>();
  auto task = [state = job.state_, work = std::move(work)] { run_into(state, work); };
  std::unique_lock lock(mutex_);
  if (first) {
    queue_.push_front(std::move(task));
  } else {
    queue_.push_back(std::move(task));
  }
  if (queue_.size() > idle_ && workers_.size() < threads_) {
    try {
      workers_.emplace_back([this](std::stop_token stop) { work_loop(stop); });
      return job;
    } catch (const std::system_error&) {
      // No thread to be had: the workers there are take the job, or, when
      // there are none, the caller runs it.
      if (workers_.empty()) {
        std::function<void()> now = std::move(first ? queue_.front() : queue_.back());
        if (first) {
          queue_.pop_front();
        } else {
          queue_.pop_back();
        }
        lock.unlock();
        now();
        return job;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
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
  std::atomic<size_t> next{0};
  auto take_indices = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  const size_t helpers = std::min<size_t>(count, threads_) - 1;
  std::vector<Job> jobs(helpers);
  for (Job& job : jobs) job = start(take_indices);
  std::exception_ptr first;
  try {
    take_indices();
  } catch (...) {
    first = std::current_exception();
    next.store(count);  // the others stop at their next index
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
