#pragma once
// A lock-free single-producer single-consumer ring of trivially copyable
// values. Its two ends are owned separately: the producer usually lives on a
// real-time thread and the consumer on a worker. The consumer can tell that
// the producer is gone (dropped, or marked gone by its owner), so a reader
// learns that its input has ended even when the producer's memory cannot be
// freed where it was let go.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/realtime.hpp"

namespace vantrel::base {

namespace ring_detail {

template <typename T>
struct State {
  explicit State(std::size_t capacity) : slots(capacity + 1), data(new T[capacity + 1]()) {}

  const std::size_t slots;  // one slot stays empty to tell full from empty
  std::unique_ptr<T[]> data;
  alignas(64) std::atomic<std::size_t> head{0};  // written by the producer
  alignas(64) std::atomic<std::size_t> tail{0};  // written by the consumer
  alignas(64) std::atomic<bool> producer_gone{false};
  std::atomic<bool> consumer_gone{false};
};

}  // namespace ring_detail

template <typename T>
class RingProducer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  RingProducer() = default;
  explicit RingProducer(std::shared_ptr<ring_detail::State<T>> state) : state_(std::move(state)) {}
  RingProducer(RingProducer&&) noexcept = default;
  RingProducer& operator=(RingProducer&& other) noexcept {
    if (this != &other) {
      mark_gone();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~RingProducer() { mark_gone(); }

  explicit operator bool() const noexcept { return state_ != nullptr; }

  // Values that fit now (never allocates, never waits).
  std::size_t free_space() const noexcept VANTREL_NONBLOCKING {
    if (!state_) return 0;
    const std::size_t head = state_->head.load(std::memory_order_relaxed);
    const std::size_t tail = state_->tail.load(std::memory_order_acquire);
    return state_->slots - 1 - (head + state_->slots - tail) % state_->slots;
  }

  // Pushes as many of the values as fit and answers how many did.
  std::size_t try_push(const T* values, std::size_t count) noexcept VANTREL_NONBLOCKING {
    if (!state_) return 0;
    const std::size_t slots = state_->slots;
    const std::size_t head = state_->head.load(std::memory_order_relaxed);
    const std::size_t tail = state_->tail.load(std::memory_order_acquire);
    const std::size_t room = slots - 1 - (head + slots - tail) % slots;
    const std::size_t n = std::min(room, count);
    const std::size_t first = std::min(n, slots - head);
    T* data = state_->data.get();
    std::copy_n(values, first, data + head);
    std::copy_n(values + first, n - first, data);
    state_->head.store((head + n) % slots, std::memory_order_release);
    return n;
  }

  bool try_push(const T& value) noexcept VANTREL_NONBLOCKING { return try_push(&value, 1) == 1; }

  // Tells the consumer that no more values will come; one atomic store, safe
  // on a real-time thread. The ring itself stays alive.
  void mark_gone() noexcept VANTREL_NONBLOCKING {
    if (state_) state_->producer_gone.store(true, std::memory_order_release);
  }

  bool consumer_gone() const noexcept VANTREL_NONBLOCKING {
    return !state_ || state_->consumer_gone.load(std::memory_order_acquire);
  }

 private:
  std::shared_ptr<ring_detail::State<T>> state_;
};

template <typename T>
class RingConsumer {
 public:
  RingConsumer() = default;
  explicit RingConsumer(std::shared_ptr<ring_detail::State<T>> state) : state_(std::move(state)) {}
  RingConsumer(RingConsumer&&) noexcept = default;
  RingConsumer& operator=(RingConsumer&& other) noexcept {
    if (this != &other) {
      mark_gone();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~RingConsumer() { mark_gone(); }

  explicit operator bool() const noexcept { return state_ != nullptr; }

  std::size_t capacity() const noexcept { return state_ ? state_->slots - 1 : 0; }

  // Values waiting to be read.
  std::size_t available() const noexcept VANTREL_NONBLOCKING {
    if (!state_) return 0;
    const std::size_t head = state_->head.load(std::memory_order_acquire);
    const std::size_t tail = state_->tail.load(std::memory_order_relaxed);
    return (head + state_->slots - tail) % state_->slots;
  }

  // Reads up to `count` values into `out` and answers how many it read.
  std::size_t pop(T* out, std::size_t count) noexcept VANTREL_NONBLOCKING {
    if (!state_) return 0;
    const std::size_t slots = state_->slots;
    const std::size_t head = state_->head.load(std::memory_order_acquire);
    const std::size_t tail = state_->tail.load(std::memory_order_relaxed);
    const std::size_t n = std::min((head + slots - tail) % slots, count);
    const std::size_t first = std::min(n, slots - tail);
    const T* data = state_->data.get();
    std::copy_n(data + tail, first, out);
    std::copy_n(data, n - first, out + first);
    state_->tail.store((tail + n) % slots, std::memory_order_release);
    return n;
  }

  bool try_pop(T& out) noexcept VANTREL_NONBLOCKING { return pop(&out, 1) == 1; }

  // Drops up to `count` of the oldest values by moving the read position on,
  // and answers how many it dropped.
  std::size_t skip(std::size_t count) noexcept VANTREL_NONBLOCKING {
    if (!state_) return 0;
    const std::size_t slots = state_->slots;
    const std::size_t head = state_->head.load(std::memory_order_acquire);
    const std::size_t tail = state_->tail.load(std::memory_order_relaxed);
    const std::size_t n = std::min((head + slots - tail) % slots, count);
    state_->tail.store((tail + n) % slots, std::memory_order_release);
    return n;
  }

  // True once the producer is gone. Values pushed before it went are still
  // readable: the input has ended when this holds and available() is 0,
  // checked in that order.
  bool producer_gone() const noexcept VANTREL_NONBLOCKING {
    return !state_ || state_->producer_gone.load(std::memory_order_acquire);
  }

  void mark_gone() noexcept {
    if (state_) state_->consumer_gone.store(true, std::memory_order_release);
  }

 private:
  std::shared_ptr<ring_detail::State<T>> state_;
};

// Makes a ring that holds `capacity` values (allocates: never on a real-time
// thread).
template <typename T>
std::pair<RingProducer<T>, RingConsumer<T>> make_spsc_ring(std::size_t capacity) {
  auto state = std::make_shared<ring_detail::State<T>>(capacity);
  return {RingProducer<T>(state), RingConsumer<T>(state)};
}

}  // namespace vantrel::base
