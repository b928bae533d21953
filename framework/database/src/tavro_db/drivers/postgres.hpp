#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tavro_db/connection.hpp"

namespace tavro_db::drivers {

// Checks the URL with libpq's own parser.
Result<PostgresTarget> parse_postgres_url(std::string_view url);

Result<std::unique_ptr<Connection>> open_postgres(const PostgresTarget& target);

// A connection of its own (outside any pool) that listens on one notification channel.
class PgListener {
 public:
  struct Notification {
    std::string channel;
    std::string payload;
  };
  struct TimedOut {};
  using Event = std::variant<Notification, TimedOut>;

  // Connects to `url` and runs LISTEN on `channel` (an identifier of [A-Za-z0-9_]).
  static Result<std::unique_ptr<PgListener>> connect(const std::string& url,
                                                     const std::string& channel);
  ~PgListener();
  PgListener(const PgListener&) = delete;
  PgListener& operator=(const PgListener&) = delete;

  // Waits at most `limit` for the next notification. Blocks; an error means the connection is
  // lost and the listener should be dropped.
  Result<Event> wait(std::chrono::milliseconds limit);

 private:
  struct Impl;
  explicit PgListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro_db::drivers
