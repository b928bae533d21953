#pragma once

// A bounded channel of many senders and one receiver.
//
//   auto [tx, rx] = rt::channel<Job>(1024);
//   tx.try_send(job);                       // never waits: full or closed says so
//   if (auto slot = tx.try_reserve()) ...;  // room held now, the value sent later
//   co_await tx.send(job);                  // waits for room
//   while (auto job = co_await rx.recv()) ...
//
// Room is counted together with the reserved slots, so a value sent through a slot never finds
// the channel full. The channel closes for senders when the receiver is gone; the receiver sees
// the end once every sender (and every slot) is gone and the buffer is empty. Thread-safe; the
// one lock is never held across an await.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tavro/rt/executor.hpp"
#include "tavro/rt/signal.hpp"

namespace tavro::rt {

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mu;
  std::deque<T> buffer;
  std::size_t capacity;
  std::size_t reserved = 0;
  std::size_t senders = 0;  // senders and slots alive
  bool receiver_alive = true;
  Signal items;  // a value arrived, or the last sender went
  Signal room;   // a value was taken, or the receiver went

  [[nodiscard]] bool has_room() const { return buffer.size() + reserved < capacity; }
};

}  // namespace detail

enum class TrySend { sent, full, closed };

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

// Room for one value, taken from the channel's capacity until it is used or dropped.
template <class T>
class Slot {
 public:
  Slot(Slot&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
  Slot& operator=(Slot&&) = delete;
  Slot(const Slot&) = delete;
  ~Slot() { release(false); }

  // Puts the value into the reserved room; a channel whose receiver is gone drops it.
  void send(T value) && {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      --state_->reserved;
      if (state_->receiver_alive) state_->buffer.push_back(std::move(value));
    }
    state_->items.notify_all();
    release(true);
  }

 private:
  friend class Sender<T>;
  explicit Slot(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void release(bool used) {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mu);
      if (!used) --state_->reserved;
      last = --state_->senders == 0;
    }
    if (!used) state_->room.notify_all();
    if (last) state_->items.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : state_(o.state_) { add(); }
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      drop();
      state_ = o.state_;
      add();
    }
    return *this;
  }
  Sender(Sender&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::exchange(o.state_, nullptr);
    }
    return *this;
  }
  ~Sender() { drop(); }

  TrySend try_send(T value) const {
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_alive) return TrySend::closed;
      if (!state_->has_room()) return TrySend::full;
      state_->buffer.push_back(std::move(value));
    }
    state_->items.notify_all();
    return TrySend::sent;
  }

  // Room for one value now, or none when the channel is full or closed (`closed()` tells which).
  std::optional<Slot<T>> try_reserve() const {
    std::lock_guard lock(state_->mu);
    if (!state_->receiver_alive || !state_->has_room()) return std::nullopt;
    ++state_->reserved;
    ++state_->senders;
    return Slot<T>(state_);
  }

  // Waits for room and sends; false when the receiver is gone (the value is dropped).
  Task<bool> send(T value) const { return send_on(state_, std::move(value)); }

  [[nodiscard]] bool closed() const {
    std::lock_guard lock(state_->mu);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { add(); }

  static Task<bool> send_on(std::shared_ptr<detail::ChannelState<T>> s, T value) {
    for (;;) {
      const auto seen = s->room.epoch();
      {
        std::lock_guard lock(s->mu);
        if (!s->receiver_alive) co_return false;
        if (s->has_room()) {
          s->buffer.push_back(std::move(value));
          break;
        }
      }
      co_await s->room.wait_until(std::chrono::steady_clock::time_point::max(), seen);
    }
    s->items.notify_all();
    co_return true;
  }

  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mu);
      last = --state_->senders == 0;
    }
    if (last) state_->items.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::exchange(o.state_, nullptr);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value; none once every sender is gone and nothing is left.
  Task<std::optional<T>> recv() { return recv_on(state_); }

  // The next value without waiting.
  std::optional<T> try_recv() {
    std::optional<T> out;
    {
      std::lock_guard lock(state_->mu);
      if (state_->buffer.empty()) return std::nullopt;
      out.emplace(std::move(state_->buffer.front()));
      state_->buffer.pop_front();
    }
    state_->room.notify_all();
    return out;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  static Task<std::optional<T>> recv_on(std::shared_ptr<detail::ChannelState<T>> s) {
    std::optional<T> out;
    for (;;) {
      const auto seen = s->items.epoch();
      {
        std::lock_guard lock(s->mu);
        if (!s->buffer.empty()) {
          out.emplace(std::move(s->buffer.front()));
          s->buffer.pop_front();
          break;
        }
        if (s->senders == 0) co_return std::nullopt;
      }
      co_await s->items.wait_until(std::chrono::steady_clock::time_point::max(), seen);
    }
    s->room.notify_all();
    co_return out;
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
      state_->buffer.clear();
    }
    state_->room.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavro::rt
