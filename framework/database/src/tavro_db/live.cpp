/*
 * Broadcasts table names from a hub to its receivers through a fixed ring guarded by one mutex. A
 * send writes at the tail and wakes the waiters; each receiver moves its own cursor towards the
 * tail, so a slow one loses overwritten names instead of holding up the sender. Hub and cursors
 * share ownership of the channel, which lets receivers drain it after the hub is destroyed.
 */
#include "tavro_db/live.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "tavro/rt/signal.hpp"

namespace tavro_db::live {

namespace detail {

struct Slot {
  TableName name;
  std::uint64_t position = 0;  // which message this slot holds
  std::size_t remaining = 0;   // receivers that still have to read it
};

struct Channel {
  std::mutex mu;
  std::vector<Slot> ring = std::vector<Slot>(ChangeHub::kCapacity);
  std::uint64_t tail = 0;  // position of the next message
  std::size_t receivers = 0;
  bool closed = false;
  tavro::rt::Signal arrived;
};

// A receiver's position; releases what it will never read when it goes.
struct Cursor {
  std::shared_ptr<Channel> channel;
  std::uint64_t next = 0;

  Cursor(std::shared_ptr<Channel> ch, std::uint64_t n) : channel(std::move(ch)), next(n) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor() {
    std::lock_guard lock(channel->mu);
    const std::uint64_t held_from =
        channel->tail > ChangeHub::kCapacity ? channel->tail - ChangeHub::kCapacity : 0;
    // Positions below `next` were already counted down by this receiver, and those below
    // `held_from` are overwritten, so only the unread names still in the ring are released.
    for (std::uint64_t p = std::max(next, held_from); p < channel->tail; ++p) {
      Slot& slot = channel->ring[p % ChangeHub::kCapacity];
      if (slot.position == p && slot.remaining > 0 && --slot.remaining == 0) slot.name.reset();
    }
    --channel->receivers;
  }
};

}  // namespace detail

namespace {

// Under the channel's lock.
TryReceived take_locked(detail::Channel& ch, std::uint64_t& next) {
  if (next == ch.tail) {
    // Checked only once the cursor has reached the tail, so names sent before closing are still
    // delivered.
    if (ch.closed) return Closed{};
    return Empty{};
  }
  detail::Slot& slot = ch.ring[next % ChangeHub::kCapacity];
  // With `next` 5 and `tail` 1030, slot 5 now holds position 1029; the cursor jumps to 6 and
  // reports 1 missed.
  if (slot.position != next) {
    // Overwritten: jump to the oldest message still held.
    const std::uint64_t oldest = ch.tail - ChangeHub::kCapacity;
    const std::uint64_t missed = oldest - next;
    next = oldest;
    return Lagged{missed};
  }
  TableName name = slot.name;
  if (--slot.remaining == 0) slot.name.reset();
  ++next;
  return name;
}

// Holding the cursor by shared pointer keeps it and its channel alive while the coroutine is
// suspended.
tavro::rt::Task<Received> receive(std::shared_ptr<detail::Cursor> cursor) {
  detail::Channel* ch = cursor->channel.get();
  while (true) {
    // Read before the ring is checked, so a send landing between that check and the wait still
    // ends the wait.
    const auto seen = ch->arrived.epoch();
    TryReceived got;
    {
      std::lock_guard lock(ch->mu);
      got = take_locked(*ch, cursor->next);
    }
    if (auto* name = std::get_if<TableName>(&got)) co_return *name;
    if (auto* lag = std::get_if<Lagged>(&got)) co_return *lag;
    if (std::holds_alternative<Closed>(got)) co_return Closed{};
    co_await ch->arrived.wait_until(std::chrono::steady_clock::time_point::max(), seen);
  }
}

}  // namespace

TryReceived ChangeReceiver::try_recv() {
  std::lock_guard lock(cursor_->channel->mu);
  return take_locked(*cursor_->channel, cursor_->next);
}

tavro::rt::Task<Received> ChangeReceiver::recv() {
  return receive(cursor_);
}

ChangeHub::ChangeHub() : channel_(std::make_shared<detail::Channel>()) {}

ChangeHub::~ChangeHub() {
  {
    std::lock_guard lock(channel_->mu);
    channel_->closed = true;
  }
  channel_->arrived.notify_all();
}

ChangeReceiver ChangeHub::subscribe() const {
  std::lock_guard lock(channel_->mu);
  // Counted under the same lock that reads the tail, so `remaining` includes this receiver from
  // exactly its first position onwards.
  ++channel_->receivers;
  return ChangeReceiver(std::make_shared<detail::Cursor>(channel_, channel_->tail));
}

void ChangeHub::send(std::string_view table) const {
  auto name = std::make_shared<const std::string>(table);
  {
    std::lock_guard lock(channel_->mu);
    if (channel_->receivers == 0) return;
    detail::Slot& slot = channel_->ring[channel_->tail % kCapacity];
    slot.name = std::move(name);
    slot.position = channel_->tail;
    slot.remaining = channel_->receivers;
    ++channel_->tail;
  }
  channel_->arrived.notify_all();
}

std::size_t ChangeHub::receiver_count() const {
  std::lock_guard lock(channel_->mu);
  return channel_->receivers;
}

}  // namespace tavro_db::live
