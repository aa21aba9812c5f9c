// A bounded queue for many threads adding and taking at once, without a
// lock: each slot carries a sequence number that says whose turn it is
// (D. Vyukov's bounded multi-producer, multi-consumer queue). Adding and
// taking only move values, so neither allocates nor throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace pixmill {

template <typename T>
class TaskRing {
  static_assert(std::is_nothrow_move_assignable_v<T> && std::is_nothrow_default_constructible_v<T>);

 public:
  static constexpr size_t capacity = 1024;  // a power of two

  // Throws std::bad_alloc.
  TaskRing() : slots_(new Slot[capacity]) {
    for (size_t i = 0; i < capacity; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
  }

  // Moves `value` in; false (and `value` left as it was) when the ring is
  // full.
  bool push(T& value) noexcept {
    size_t position = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[position & (capacity - 1)];
      const size_t sequence = slot.sequence.load(std::memory_order_acquire);
      const auto turn = static_cast<std::ptrdiff_t>(sequence - position);
      if (turn == 0 && tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        slot.value = std::move(value);
        slot.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
      if (turn < 0) return false;  // a full lap ahead of the takers
      if (turn > 0) position = tail_.load(std::memory_order_relaxed);
    }
  }

  // Moves the oldest value out; false when the ring is empty.
  bool pop(T& value) noexcept {
    size_t position = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[position & (capacity - 1)];
      const size_t sequence = slot.sequence.load(std::memory_order_acquire);
      const auto turn = static_cast<std::ptrdiff_t>(sequence - (position + 1));
      if (turn == 0 && head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        value = std::move(slot.value);
        slot.value = T{};
        slot.sequence.store(position + capacity, std::memory_order_release);
        return true;
      }
      if (turn < 0) return false;  // not filled yet
      if (turn > 0) position = head_.load(std::memory_order_relaxed);
    }
  }

  // About how many values wait (exact when no thread adds or takes).
  size_t size() const noexcept {
    const size_t head = head_.load(std::memory_order_relaxed), tail = tail_.load(std::memory_order_relaxed);
    return tail > head ? tail - head : 0;
  }

 private:
  struct Slot {
    std::atomic<size_t> sequence;
    T value;
  };
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<size_t> head_{0};  // the next slot to take
  alignas(64) std::atomic<size_t> tail_{0};  // the next slot to fill
};

}  // namespace pixmill
