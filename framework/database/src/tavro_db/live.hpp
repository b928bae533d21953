#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tavro/rt/executor.hpp"

// The change hub: a broadcast of changed table names to any number of receivers, and the read
// tracking scope of live queries.
namespace tavro_db::live {

// One message: a table name, shared by every receiver without copying.
using TableName = std::shared_ptr<const std::string>;

// The receiver fell behind by `missed` names; it goes on with the oldest name still held.
struct Lagged {
  std::uint64_t missed;
  friend bool operator==(Lagged, Lagged) = default;
};
// The hub is gone and everything it sent has been read.
struct Closed {
  friend bool operator==(Closed, Closed) = default;
};
// Nothing new yet (only from `try_recv`).
struct Empty {
  friend bool operator==(Empty, Empty) = default;
};

using Received = std::variant<TableName, Lagged, Closed>;
using TryReceived = std::variant<TableName, Lagged, Closed, Empty>;

namespace detail {
struct Channel;
struct Cursor;
}  // namespace detail

// A receiver of the hub's names, from the moment it subscribed, in sending order.
class ChangeReceiver {
 public:
  ChangeReceiver(ChangeReceiver&&) noexcept = default;
  ChangeReceiver& operator=(ChangeReceiver&&) noexcept = default;

  // The next name without waiting.
  TryReceived try_recv();
  // Waits for the next name (or lag notice, or the end of the channel).
  tavro::rt::Task<Received> recv();

 private:
  friend class ChangeHub;
  explicit ChangeReceiver(std::shared_ptr<detail::Cursor> cursor) : cursor_(std::move(cursor)) {}
  std::shared_ptr<detail::Cursor> cursor_;
};

// The sending side. A ring of 1,024 names: a receiver more than 1,024 names behind loses the
// oldest ones and is told how many on its next receive.
class ChangeHub {
 public:
  static constexpr std::size_t kCapacity = 1024;

  ChangeHub();
  ~ChangeHub();
  ChangeHub(const ChangeHub&) = delete;
  ChangeHub& operator=(const ChangeHub&) = delete;

  [[nodiscard]] ChangeReceiver subscribe() const;
  // Broadcasts `table`; with no receiver it is discarded.
  void send(std::string_view table) const;
  // What change capture calls for every changed table.
  void report(std::string_view table) const { send(table); }
  [[nodiscard]] std::size_t receiver_count() const;

 private:
  std::shared_ptr<detail::Channel> channel_;
};

// The tables an operation read. No query of this library records its tables yet, so a scope
// always gives an empty set; live queries then refresh on every change.
using TableSet = std::set<std::string>;

template <class T>
tavro::rt::Task<std::pair<T, TableSet>> tracking_scope(tavro::rt::Task<T> operation) {
  TableSet tracking;
  T output = co_await std::move(operation);
  co_return std::pair<T, TableSet>{std::move(output), std::move(tracking)};
}

}  // namespace tavro_db::live
