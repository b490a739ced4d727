// Unbounded multi-producer channels: a receive blocks until a value comes or every sender is
// gone (queued values are delivered first); a send never blocks and, when the receiver is
// gone, hands the value back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brevalink {

namespace channel_detail {

// Shared by one channel's senders and receiver; the mutex guards the queue, the sender count and
// receiver_alive.
template <class T>
struct State {
  std::mutex mutex;
  // Notified after each queued value and when the last sender goes, so a waiting recv can end.
  std::condition_variable arrived;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  // A copy counts as a new sender; a move takes over the source's count, since the source's state
  // is left empty and its release does nothing.
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  // Takes its argument by value: a copy attaches there, and the old state is released when `other`
  // is destroyed.
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // The value comes back when nobody can receive it any more.
  std::expected<void, T> send(T value) const {
    // A default-built Sender has no channel and hands every value back.
    if (!state_) return std::unexpected(std::move(value));
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(std::move(value));
      state_->queue.push_back(std::move(value));
    }
    // Notified after the lock is released, so the woken receiver need not wait for the mutex.
    state_->arrived.notify_one();
    return {};
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    // notify_all wakes a recv blocked on an empty queue, which then returns nothing.
    if (last) state_->arrived.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Blocks until a value is there; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    // Wakes on a value or on no senders left; queued values still come first because take looks at
    // the queue before anything else.
    state_->arrived.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    // Never waits: nothing when the queue is empty, even while senders remain.
    return take(lock);
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  // The lock parameter only shows that the caller holds the mutex.
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }
  void release() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      // From here every send hands its value back.
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  // Each side holds the state; the Sender constructor counts it and moving it into the pair does
  // not, so a new channel starts with one sender.
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace brevalink
