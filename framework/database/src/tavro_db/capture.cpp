/*
 * Keeps change triggers installed in the database and passes what they record to the change hub.
 * The task first repeats the installation until it succeeds, then either compares version counters
 * at intervals or, on PostgreSQL, waits for notifications. It holds only a weak reference while it
 * sleeps or waits for the listener, and asks again afterwards whether the capture is still wanted;
 * that is how it ends. Installations take turns through an asynchronous lock, while the shared
 * state sits behind a plain mutex that is not held across a co_await.
 */
#include "tavro_db/capture.hpp"

#include "tavro/rt/blocking.hpp"
#include "tavro/rt/signal.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "tavro_db/drivers/postgres.hpp"

namespace tavro_db::capture {

namespace rt = tavro::rt;
using namespace std::chrono_literals;

// The holder is marked by a flag, not by keeping the mutex locked: an installation suspends and
// may resume on another thread, and a std::mutex must be unlocked by the thread that locked it.
// The mutex guards just the flag.
struct Capture::InstallLock {
  std::mutex mu;
  bool held = false;
  rt::Signal released;
};

namespace {

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 would give a negative count, which becomes 0.
  return ms < 0 ? 0 : ms;
}

// Holds the installation lock; releases it when it goes, also when the task is aborted.
class InstallHold {
 public:
  explicit InstallHold(std::shared_ptr<Capture::InstallLock> lock) : lock_(std::move(lock)) {}
  // Moving empties the source, whose destructor then does nothing, so the lock is released once,
  // by the last owner.
  InstallHold(InstallHold&& o) noexcept : lock_(std::move(o.lock_)) {}
  InstallHold& operator=(InstallHold&&) = delete;
  ~InstallHold() {
    if (!lock_) return;
    {
      std::lock_guard g(lock_->mu);
      lock_->held = false;
    }
    // The flag is cleared before the wake-up, so a woken waiter can find the lock free.
    lock_->released.notify_all();
  }

 private:
  std::shared_ptr<Capture::InstallLock> lock_;
};

rt::Task<InstallHold> take_install_lock(std::shared_ptr<Capture::InstallLock> lock) {
  while (true) {
    // Taken before the flag is looked at, so a release that falls between that look and the wait
    // below is not missed.
    const auto seen = lock->released.epoch();
    {
      std::lock_guard g(lock->mu);
      if (!lock->held) {
        lock->held = true;
        co_return InstallHold(lock);
      }
    }
    // There is no real deadline. Waking does not grant the lock, since another waiter may have
    // been quicker, so the loop looks at the flag again.
    co_await lock->released.wait_until(std::chrono::steady_clock::time_point::max(), seen);
  }
}

// A table has no row until its first recorded change, so it may be absent from the map. The first
// unreadable cell fails the whole read.
rt::Task<Result<Versions>> read_versions(Pool pool) {
  std::string query = versions_query();
  auto rows = co_await pool.fetch_all(std::move(query));
  if (!rows) co_return std::unexpected(rows.error());
  Versions versions;
  for (const Row& row : *rows) {
    auto table = row.text(0);
    if (!table) co_return std::unexpected(table.error());
    auto version = row.integer(1);
    if (!version) co_return std::unexpected(version.error());
    versions[*table] = *version;
  }
  co_return versions;
}

// Not a coroutine itself: it hands on the task that runs the blocking connect elsewhere. The
// closure owns the url, as it may outlive this call.
rt::Task<Result<std::unique_ptr<drivers::PgListener>>> connect_listener(std::string url) {
  auto work = [url = std::move(url)] {
    return drivers::PgListener::connect(url, std::string(kChannel));
  };
  return rt::blocking(std::move(work));
}

}  // namespace

Capture::Capture(std::string url, Pool pool, std::shared_ptr<live::ChangeHub> hub, Driver driver)
    : url_(std::move(url)),
      pool_(std::move(pool)),
      hub_(std::move(hub)),
      driver_(driver),
      install_lock_(std::make_shared<InstallLock>()) {}

void Capture::switch_on() {
  std::lock_guard lock(mu_);
  state_.on = true;
}

// Call switch_on first, because a task that finds capture off ends at once. The object must be
// owned by a shared_ptr, or the weak reference given to the task is empty.
void Capture::start(rt::Executor executor) {
  if (started_.exchange(true)) return;
  rt::spawn(std::move(executor), run(weak_from_this(), generation_.load()));
}

bool Capture::is_on() const {
  std::lock_guard lock(mu_);
  return state_.on;
}

// The mutex is not recursive: calling is_on, looked or report_all on the same thread while the
// guard lives would deadlock.
Capture::Guard Capture::state() {
  return Guard(mu_, state_);
}

void Capture::looked(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  state_.last_check_ms = now_ms();
  state_.last_error = std::move(error);
}

void Capture::report_all() {
  std::vector<std::string> tables;
  {
    std::lock_guard lock(mu_);
    // Copied so that the hub is called without the mutex, and may call back into this object.
    tables = state_.watched;
  }
  for (const std::string& t : tables) hub_->report(t);
}

void Capture::task_ended(std::uint64_t generation) {
  if (generation_.load() == generation) started_.store(false);
}

rt::Task<Result<void>> execute(Pool pool, std::string sql) {
  co_return co_await pool.execute_script(std::move(sql));
}

namespace {

rt::Task<Result<std::vector<std::string>>> list_watched(Pool pool, Driver driver) {
  std::string query(list_tables_query(driver));
  auto rows = co_await pool.fetch_all(std::move(query));
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<std::string> names;
  for (const Row& row : *rows) {
    auto name = row.text(0);
    if (!name) co_return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  co_return watched(std::move(names));
}

// Stops at the first failure and leaves the earlier statements in place. A later installation can
// repeat them, since each one checks for existence, replaces, or follows a drop.
rt::Task<Result<void>> run_statements(Pool pool, std::vector<std::string> statements) {
  for (std::string& statement : statements) {
    auto done = co_await execute(pool, std::move(statement));
    if (!done) co_return done;
  }
  co_return Result<void>{};
}

}  // namespace

rt::Task<Result<std::vector<std::string>>> install(std::shared_ptr<Capture> capture) {
  // Kept until the coroutine ends on any path; dropping it earlier would let two installations mix
  // their drops and creates.
  auto hold = co_await take_install_lock(capture->install_lock());
  const Pool pool = capture->pool();
  const Driver driver = capture->driver();

  auto tables = co_await list_watched(pool, driver);
  if (!tables) co_return tables;
  std::vector<std::string> statements;
  if (driver == Driver::Postgres) {
    // Goes first in the list, because the triggers that follow name this function.
    statements.push_back(notify_function_statement());
  } else {
    std::string create = changes_table_statement();
    auto created = co_await execute(pool, std::move(create));
    if (!created) co_return std::unexpected(created.error());
    auto versions = co_await read_versions(pool);
    if (!versions) co_return std::unexpected(versions.error());
    // Read before the triggers are created, so a change counted during the installation differs
    // from the baseline and is reported by the first poll.
    capture->state()->baseline = std::move(*versions);
  }
  for (const std::string& table : *tables) {
    for (std::string& statement : capture->triggers(table))
      statements.push_back(std::move(statement));
  }
  auto done = co_await run_statements(pool, std::move(statements));
  if (!done) co_return std::unexpected(done.error());
  // Set only after every statement has succeeded, so a failed installation keeps the former list.
  capture->state()->watched = *tables;
  co_return tables;
}

namespace {

// The capture while it is still wanted: it exists, belongs to this task's generation and is on.
std::shared_ptr<Capture> still_wanted(const std::weak_ptr<Capture>& weak, std::uint64_t gen) {
  auto c = weak.lock();
  if (!c || c->generation() != gen || !c->is_on()) return nullptr;
  return c;
}

void end_task(const std::weak_ptr<Capture>& weak, std::uint64_t gen) {
  if (auto c = weak.lock()) c->task_ended(gen);
}

rt::Task<void> poll_loop(std::weak_ptr<Capture> weak, std::uint64_t gen) {
  std::optional<Versions> previous;
  if (auto c = still_wanted(weak, gen)) {
    auto state = c->state();
    previous = std::move(state->baseline);
    // A moved-from optional still counts as filled, so it is emptied explicitly; otherwise a later
    // task could take a hollow baseline.
    state->baseline.reset();
  }
  while (auto c = still_wanted(weak, gen)) {
    // Read anew each round, so a changed interval takes effect without a restart.
    const auto interval = c->state()->poll_interval;
    auto versions = co_await read_versions(c->pool());
    if (!versions) {
      c->looked(versions.error().display());
      (void)co_await install(c);
    } else {
      if (previous) {
        for (const auto& [table, version] : *versions) {
          auto seen = previous->find(table);
          // With {a: 3} before and {a: 4, b: 1} now, both tables are reported. Testing for a
          // difference rather than an increase also catches a counter that began again at 1.
          if (seen == previous->end() || seen->second != version) c->hub()->report(table);
        }
      }
      // Without a baseline the first successful read lands here unreported and serves only as the
      // starting point.
      previous = std::move(*versions);
      c->looked(std::nullopt);
    }
    c.reset();  // hold only the weak reference while sleeping
    co_await rt::sleep(interval);
  }
}

rt::Task<void> listen_loop(std::weak_ptr<Capture> weak, std::uint64_t gen,
                           std::shared_ptr<drivers::PgListener> listener) {
  if (listener) {
    if (auto c = still_wanted(weak, gen)) c->looked(std::nullopt);
  }
  while (auto c = still_wanted(weak, gen)) {
    if (!listener) {
      std::string url = c->url();
      c.reset();
      auto connected = co_await connect_listener(std::move(url));
      c = still_wanted(weak, gen);
      if (!c) break;
      if (!connected) {
        c->looked(connected.error().display());
        c.reset();
        co_await rt::sleep(5s);
        continue;
      }
      listener = std::move(*connected);
      c->looked(std::nullopt);
      c->report_all();  // notifications may have been missed while disconnected
      continue;
    }
    c.reset();
    // The closure shares ownership of the listener, so it stays alive for the blocking thread even
    // if this task is aborted. The one-second limit bounds how long an unwanted capture goes
    // unnoticed.
    auto wait = [listener] { return listener->wait(1000ms); };
    auto event = co_await rt::blocking(std::move(wait));
    c = still_wanted(weak, gen);
    if (!c) break;
    if (!event) {
      c->looked(event.error().display());
      // Sends the next round into the connecting branch, which reports all watched tables once it
      // succeeds.
      listener.reset();
    } else if (auto* n = std::get_if<drivers::PgListener::Notification>(&*event)) {
      c->hub()->report(n->payload);
      c->looked(std::nullopt);
    }
  }
}

}  // namespace

rt::Task<void> run(std::weak_ptr<Capture> weak, std::uint64_t gen) {
  std::shared_ptr<drivers::PgListener> listener;
  // Connects before installing, so the first changes the new triggers announce can already find a
  // listener.
  if (auto c = still_wanted(weak, gen); c && c->driver() == Driver::Postgres) {
    std::string url = c->url();
    c.reset();
    auto connected = co_await connect_listener(std::move(url));
    if (connected) listener = std::move(*connected);  // a failure is retried by the listen loop
  }
  while (true) {
    auto c = still_wanted(weak, gen);
    if (!c) {
      end_task(weak, gen);
      co_return;
    }
    auto installed = co_await install(c);
    if (installed) break;
    c->looked(fmt::format("installing: {}", installed.error().display()));
    c.reset();
    co_await rt::sleep(5s);
  }
  // The lambda keeps its strong reference from living on into the loops. If the capture is gone
  // the answer is false, and poll_loop then ends at once.
  const bool postgres = [&] {
    auto c = weak.lock();
    return c && c->driver() == Driver::Postgres;
  }();
  if (postgres) {
    co_await listen_loop(weak, gen, std::move(listener));
  } else {
    co_await poll_loop(weak, gen);
  }
  end_task(weak, gen);
}

}  // namespace tavro_db::capture
