// A window of jobs on a pool whose results are taken in the order the jobs
// were started: the engine's bands and the writer's pieces.
//
// Each job works on an item (its rows and buffers) that the window keeps
// for the jobs after it. The invariant every user relies on:
//
//   items are consumed in the order their jobs were started, and an item is
//   handed out again only after its job has been waited for and the item
//   consumed,
//
// so a job shares its item with no one until the thread that owns the
// window has waited for it; no item needs a lock. At most `limit` jobs are
// in flight (started, not yet consumed): starting one more first waits for
// the oldest. Only the thread that owns the window calls its members, and it
// never calls them from a job.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "worker_pool.h"

namespace pixmill {

template <typename Item>
class OrderedJobs {
 public:
  // Where the jobs run: on the pool, or each one on the calling thread as it
  // is started (work too small to hand over).
  enum class Run { on_pool, on_calling_thread };
  // Takes the result of an item's job, on the owning thread.
  using Consume = std::function<void(Item&)>;

  OrderedJobs(WorkerPool& pool, size_t limit, Run run, Consume consume)
      : pool_(pool), limit_(limit ? limit : 1), run_(run), consume_(std::move(consume)) {}
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;
  // Waits for every job still in flight; consumes none of them.
  ~OrderedJobs() = default;

  // An item for the next job, in no job: one whose job was waited for and
  // that was consumed (its buffers as that job left them), or a new one.
  // While `limit` jobs are in flight, first consumes the oldest.
  Item& acquire() {
    while (in_flight_.size() >= limit_) consume_oldest();
    if (free_.empty()) {
      slots_.push_back(std::make_unique<Slot>());
      free_.push_back(slots_.back().get());
    }
    Slot* slot = free_.back();
    free_.pop_back();
    held_.push_back(slot);
    return slot->item;
  }

  // Starts `work` on `item`, which acquire() gave, first consuming the
  // oldest items while `limit` jobs are in flight; with no work, starts no
  // job: the item is consumed in its turn as it is.
  void start(Item& item, std::function<void()> work) {
    auto at = held_.begin();
    while (at != held_.end() && &(*at)->item != &item) ++at;
    if (at == held_.end()) throw std::logic_error("an item started that was not acquired");
    while (in_flight_.size() >= limit_) consume_oldest();
    Slot* slot = *at;
    held_.erase(at);
    if (work) slot->job = run_ == Run::on_pool ? pool_.start(std::move(work)) : WorkerPool::run_here(work);
    in_flight_.push_back(slot);
  }

  // Waits for the oldest job (running queued jobs meanwhile) and consumes
  // its item. Rethrows what the job threw.
  void consume_oldest() {
    Slot* slot = in_flight_.front();
    pool_.wait(slot->job);
    in_flight_.pop_front();
    consume_(slot->item);  // if this throws, the item is handed out no more
    free_.push_back(slot);
  }

  // Consumes the oldest items whose jobs have already finished.
  void consume_finished() {
    while (!in_flight_.empty() && (!in_flight_.front()->job.pending() || in_flight_.front()->job.finished())) {
      consume_oldest();
    }
  }

  void consume_all() {
    while (!in_flight_.empty()) consume_oldest();
  }

  size_t in_flight() const { return in_flight_.size(); }
  // The items made so far: at most `limit` plus those acquired at once.
  size_t items() const { return slots_.size(); }

 private:
  struct Slot {
    Item item;
    Job job;  // last member: the job ends before its item is released
  };

  WorkerPool& pool_;
  const size_t limit_;
  const Run run_;
  const Consume consume_;
  std::vector<Slot*> held_;      // acquired, not started
  std::vector<Slot*> free_;      // consumed, to be handed out again
  std::deque<Slot*> in_flight_;  // started, oldest first
  // Last member: destroyed first, each job waited for before anything it
  // uses goes.
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace pixmill
