#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_db/capture_sql.hpp"
#include "tavro_db/live.hpp"
#include "tavro_db/pool.hpp"

// Change capture: triggers inside the database record which tables changed (a versions table on
// SQLite and MySQL, notifications on PostgreSQL), and a background task reports every changed
// table to the change hub.
namespace tavro_db::capture {

using Versions = std::map<std::string, std::int64_t>;

class Capture : public std::enable_shared_from_this<Capture> {
 public:
  struct State {
    bool on = false;
    std::chrono::steady_clock::duration poll_interval = std::chrono::milliseconds(250);
    std::vector<std::string> watched;  // sorted; the tables triggers were last installed on
    std::optional<Versions> baseline;  // versions read at the last installation
    std::optional<std::int64_t> last_check_ms;  // Unix milliseconds
    std::optional<std::string> last_error;
  };

  // The state, locked for as long as the guard lives.
  class Guard {
   public:
    State* operator->() const { return state_; }
    State& operator*() const { return *state_; }

   private:
    friend class Capture;
    Guard(std::mutex& mu, State& state) : lock_(mu), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    State* state_;
  };

  Capture(std::string url, Pool pool, std::shared_ptr<live::ChangeHub> hub, Driver driver);

  // Switches capture on (one way).
  void switch_on();
  // Starts the capture task on `executor`, at most once at a time.
  void start(tavro::rt::Executor executor);
  [[nodiscard]] bool is_on() const;
  [[nodiscard]] Guard state();
  // Records a check: now, and its error (none when it succeeded).
  void looked(std::optional<std::string> error);
  // Reports every watched table to the hub, in list order.
  void report_all();
  [[nodiscard]] std::vector<std::string> triggers(std::string_view table) const {
    return trigger_statements(driver_, table);
  }

  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] const Pool& pool() const { return pool_; }
  [[nodiscard]] const std::shared_ptr<live::ChangeHub>& hub() const { return hub_; }
  [[nodiscard]] Driver driver() const { return driver_; }
  [[nodiscard]] std::uint64_t generation() const { return generation_.load(); }
  [[nodiscard]] bool started() const { return started_.load(); }

  // Called by the capture task as it ends: clears the started flag when the task is still the
  // current generation's, so that a later `start` can run a new one.
  void task_ended(std::uint64_t generation);

  // An asynchronous lock with one holder, held for the whole of one installation.
  struct InstallLock;
  [[nodiscard]] const std::shared_ptr<InstallLock>& install_lock() const { return install_lock_; }

 private:
  std::string url_;
  Pool pool_;
  std::shared_ptr<live::ChangeHub> hub_;
  Driver driver_;
  mutable std::mutex mu_;
  State state_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> started_{false};
  std::shared_ptr<InstallLock> install_lock_;
};

// (Re)creates the capture objects on the current tables and gives the watched tables.
tavro::rt::Task<Result<std::vector<std::string>>> install(std::shared_ptr<Capture> capture);

// Runs one statement on the pool as a raw script.
tavro::rt::Task<Result<void>> execute(Pool pool, std::string sql);

// The capture task: installs, then polls (SQLite, MySQL) or listens (PostgreSQL) until the
// capture state is gone.
tavro::rt::Task<void> run(std::weak_ptr<Capture> capture, std::uint64_t generation);

}  // namespace tavro_db::capture
