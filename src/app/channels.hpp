#pragma once
// The two kinds of channel between the commands and the audio control thread:
// the request channel (many senders, one receiver, unbounded, first in first
// out) and the one-shot reply channel each request carries. A send never
// waits for the other side; the receiver waits with a bound or until the
// channel closes.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantrel::app {

namespace channel_detail {
template <typename T>
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  bool senders_gone = false;
  bool receiver_gone = false;
};
}  // namespace channel_detail

// What a timed receive found.
enum class Received { value, timed_out, closed };

template <typename T>
class ChannelReceiver;

// The sending end; moving it keeps the channel open, dropping it closes it.
template <typename T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<channel_detail::Queue<T>> queue) : queue_(std::move(queue)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~ChannelSender() { close(); }

  // Queues the value; gives it back when the receiver is gone.
  std::optional<T> send(T value) {
    if (!queue_) return value;
    {
      const std::lock_guard lock(queue_->mutex);
      if (queue_->receiver_gone) return value;
      queue_->items.push_back(std::move(value));
    }
    queue_->ready.notify_one();
    return std::nullopt;
  }

  void close() {
    if (!queue_) return;
    {
      const std::lock_guard lock(queue_->mutex);
      queue_->senders_gone = true;
    }
    queue_->ready.notify_all();
    queue_.reset();
  }

 private:
  std::shared_ptr<channel_detail::Queue<T>> queue_;
};

template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<channel_detail::Queue<T>> queue) : queue_(std::move(queue)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // Refuses every later send and drops what is queued.
  void close() noexcept {
    if (!queue_) return;
    std::deque<T> dropped;
    {
      const std::lock_guard lock(queue_->mutex);
      queue_->receiver_gone = true;
      dropped.swap(queue_->items);  // freed after the lock is let go
    }
    queue_.reset();
  }

  // Waits until `deadline` for the next value.
  Received receive_until(std::chrono::steady_clock::time_point deadline, std::optional<T>& out) {
    std::unique_lock lock(queue_->mutex);
    queue_->ready.wait_until(lock, deadline, [&] { return !queue_->items.empty() || queue_->senders_gone; });
    if (!queue_->items.empty()) {
      out.emplace(std::move(queue_->items.front()));
      queue_->items.pop_front();
      return Received::value;
    }
    return queue_->senders_gone ? Received::closed : Received::timed_out;
  }

 private:
  std::shared_ptr<channel_detail::Queue<T>> queue_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto queue = std::make_shared<channel_detail::Queue<T>>();
  return {ChannelSender<T>(queue), ChannelReceiver<T>(queue)};
}

// A one-shot reply: the sender answers once; the receiver waits for the
// answer, or learns that the sender went without answering.
template <typename T>
using ReplySender = ChannelSender<T>;

template <typename T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(ChannelReceiver<T> receiver) : receiver_(std::move(receiver)) {}

  // The answer, or none when the sender went without one.
  std::optional<T> wait() {
    std::optional<T> out;
    while (receiver_.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1), out) ==
           Received::timed_out) {
    }
    return out;
  }
  // The answer within `limit`, or none.
  std::optional<T> wait_for(std::chrono::milliseconds limit) {
    std::optional<T> out;
    receiver_.receive_until(std::chrono::steady_clock::now() + limit, out);
    return out;
  }

 private:
  ChannelReceiver<T> receiver_;
};

}  // namespace vantrel::app
