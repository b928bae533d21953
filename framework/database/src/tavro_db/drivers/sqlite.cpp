#include "tavro_db/drivers/sqlite.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "tavro_db/drivers/client_calls.hpp"
#include "tavro_db/drivers/url_text.hpp"
#include "tavro_db/integrity.hpp"

namespace tavro_db::drivers {
namespace {

// SQLite's functions, once `sqlite_loaded` has succeeded: every handle below comes after it.
const client_calls::Sqlite& api() {
  return **client_calls::sqlite();
}

// SQLite loaded (client_calls.hpp), or the sentence naming what is missing.
std::expected<void, std::string> sqlite_loaded() {
  if (auto table = client_calls::sqlite(); !table) return std::unexpected(table.error());
  return {};
}

struct DbClose {
  void operator()(sqlite3* db) const { api().close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { api().finalize(s); }
};
using DbHandle = std::unique_ptr<sqlite3, DbClose>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// A connection's prepared statements, by their text. An application runs the same few dozen
// statements again and again (each monitor run, each probe, each page of a list), and preparing
// one (SQLite's parser and planner) costs more than running most of them. At most `kKept` are
// kept, the least recently used dropped first; one in use is never handed out twice (a second
// use of its text gets a statement of its own, finalized after it). A kept statement is reset
// and its bindings cleared when its use ends, so it holds no lock and no parameter between uses;
// SQLite prepares it again by itself when the schema has changed.
class StatementCache {
 public:
  static constexpr std::size_t kKept = 64;

  // A statement in use: given back (reset) or finalized when it goes.
  class Lease {
   public:
    // A kept statement, given back through its entry's flag.
    Lease(sqlite3_stmt* stmt, bool* in_use) : stmt_(stmt), in_use_(in_use) {}
    // A statement of its own.
    explicit Lease(SqliteStmt owned)
        : stmt_(owned.get()), in_use_(nullptr), owned_(std::move(owned)) {}
    Lease(Lease&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)),
          in_use_(std::exchange(other.in_use_, nullptr)),
          owned_(std::move(other.owned_)) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (in_use_ == nullptr) return;
      api().reset(stmt_);
      api().clear_bindings(stmt_);
      *in_use_ = false;
    }
    [[nodiscard]] sqlite3_stmt* get() const { return stmt_; }

   private:
    sqlite3_stmt* stmt_;
    bool* in_use_;      // the kept entry's flag; null for a statement of its own
    SqliteStmt owned_;  // a statement of its own, finalized with the lease
  };

  // The kept statement for `sql`, if one is kept and free, marked in use.
  std::optional<Lease> take(std::string_view sql) {
    auto it = entries_.find(sql);
    if (it == entries_.end() || it->second.in_use) return std::nullopt;
    it->second.in_use = true;
    it->second.last_used = ++clock_;
    return Lease(it->second.stmt.get(), &it->second.in_use);
  }

  // Keeps `stmt` for `sql` (dropping the least recently used free one when full) and leases it;
  // when nothing can make room, or the text is already kept (in use), the lease owns it alone.
  Lease keep(std::string_view sql, SqliteStmt stmt) {
    if (entries_.contains(sql) || (entries_.size() >= kKept && !drop_oldest()))
      return Lease(std::move(stmt));
    auto [it, inserted] =
        entries_.emplace(std::string(sql), Entry{std::move(stmt), true, ++clock_});
    return Lease(it->second.stmt.get(), &it->second.in_use);
  }

 private:
  struct Entry {
    SqliteStmt stmt;
    bool in_use = false;
    std::uint64_t last_used = 0;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  bool drop_oldest() {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->second.in_use
          && (oldest == entries_.end() || it->second.last_used < oldest->second.last_used))
        oldest = it;
    }
    if (oldest == entries_.end()) return false;
    entries_.erase(oldest);
    return true;
  }

  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  std::uint64_t clock_ = 0;
};

// What a result code says of a write that did not happen: the lock held elsewhere past the busy
// wait, no room on the disk, or a file or disk that refuses writes.
Condition condition_of(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Condition::busy;
    case SQLITE_FULL:
      return Condition::full;
    case SQLITE_IOERR:
    case SQLITE_READONLY:
      return Condition::refused;
    default:
      return Condition::none;
  }
}

std::unexpected<Error> config_error(std::string message) {
  return sql_error(SqlError::Kind::Configuration, std::move(message));
}

bool only_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
  }
  return true;
}

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(DbHandle db) : db_(std::move(db)) {}

  [[nodiscard]] Driver driver() const override { return Driver::Sqlite; }

  Result<std::uint64_t> execute(std::string_view sql, const Params& params) override {
    auto stmt = prepare(sql, params);
    if (!stmt) return std::unexpected(stmt.error());
    int rc;
    while ((rc = api().step(stmt->get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return failure();
    return static_cast<std::uint64_t>(api().changes64(db_.get()));
  }

  Result<Rows> query(std::string_view sql, const Params& params) override {
    auto stmt = prepare(sql, params);
    if (!stmt) return std::unexpected(stmt.error());
    sqlite3_stmt* s = stmt->get();
    // The columns are read after the first step: a kept statement that SQLite prepared again for
    // a changed schema (a `SELECT *` after a new column) has its new columns only then.
    int rc = api().step(s);
    const int n = api().column_count(s);
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < n; ++i) {
      const char* name = api().column_name(s, i);
      names->emplace_back(name ? name : "");
    }
    Columns columns = names;
    Rows rows;
    for (; rc == SQLITE_ROW; rc = api().step(s)) {
      std::vector<Value> values;
      values.reserve(n);
      for (int i = 0; i < n; ++i) values.push_back(column(s, i));
      rows.emplace_back(columns, std::move(values));
    }
    if (rc != SQLITE_DONE) return failure();
    return rows;
  }

  Result<void> execute_script(std::string_view sql) override {
    const std::string text(sql);
    char* message = nullptr;
    if (const int rc = api().exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
        rc != SQLITE_OK) {
      std::string error = message ? message : api().errmsg(db_.get());
      api().free(message);
      return sql_error(SqlError::Kind::Database, format_error(error), condition_of(rc));
    }
    return {};
  }

  bool ping() override { return db_ != nullptr; }

 private:
  Result<StatementCache::Lease> prepare(std::string_view sql, const Params& params) {
    std::optional<StatementCache::Lease> lease = statements_.take(sql);
    if (!lease) {
      auto fresh = compile(sql);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      lease.emplace(statements_.keep(sql, std::move(*fresh)));
    }
    sqlite3_stmt* raw = lease->get();
    const int expected = api().bind_parameter_count(raw);
    if (expected != static_cast<int>(params.size())) {
      return sql_error(SqlError::Kind::Database,
                       fmt::format("error returned from database: the statement takes {} "
                                   "parameters but {} were bound",
                                   expected, params.size()));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      const Value& v = params[i];
      if (std::holds_alternative<Null>(v)) {
        rc = api().bind_null(raw, at);
      } else if (auto* n = std::get_if<std::int64_t>(&v)) {
        rc = api().bind_int64(raw, at, *n);
      } else if (auto* d = std::get_if<double>(&v)) {
        rc = api().bind_double(raw, at, *d);
      } else if (auto* t = std::get_if<std::string>(&v)) {
        rc = api().bind_text64(raw, at, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else if (auto* b = std::get_if<Blob>(&v)) {
        rc = api().bind_blob64(raw, at, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) return failure();
    }
    return std::move(*lease);
  }

  // `sql` prepared: one statement, nothing but blanks after it.
  Result<SqliteStmt> compile(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (api().prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail)
        != SQLITE_OK) {
      return failure();
    }
    SqliteStmt stmt(raw);
    if (!stmt)
      return sql_error(SqlError::Kind::Database, "error returned from database: empty statement");
    const std::size_t used = static_cast<std::size_t>(tail - sql.data());
    if (!only_blank(sql.substr(used))) {
      return sql_error(SqlError::Kind::Database,
                       "error returned from database: a statement with parameters must be one "
                       "statement; run several as a script");
    }
    return stmt;
  }

  static Value column(sqlite3_stmt* s, int i) {
    switch (api().column_type(s, i)) {
      case SQLITE_INTEGER:
        return std::int64_t{api().column_int64(s, i)};
      case SQLITE_FLOAT:
        return api().column_double(s, i);
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(api().column_text(s, i));
        return std::string(text, static_cast<std::size_t>(api().column_bytes(s, i)));
      }
      case SQLITE_BLOB: {
        const auto* data = static_cast<const std::uint8_t*>(api().column_blob(s, i));
        const auto size = static_cast<std::size_t>(api().column_bytes(s, i));
        return Blob{std::vector<std::uint8_t>(data, data + size)};
      }
      default:
        return Null{};
    }
  }

  static std::string format_error(const std::string& message) {
    return fmt::format("error returned from database: {}", message);
  }

  std::unexpected<Error> failure() const {
    return sql_error(SqlError::Kind::Database, format_error(api().errmsg(db_.get())),
                     condition_of(api().errcode(db_.get())));
  }

  DbHandle db_;
  StatementCache statements_;  // after the handle: finalized before it closes
};

std::atomic<unsigned long> memory_counter{0};

}  // namespace

Result<SqliteTarget> parse_sqlite_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("sqlite://")) {
    rest = url.substr(9);
  } else if (url.starts_with("sqlite:")) {
    rest = url.substr(7);
  } else {
    return config_error(fmt::format(
        "error with configuration: `{}` is not a SQLite URL (expected `sqlite:` followed by a "
        "path, or `sqlite::memory:`)",
        url));
  }
  SqliteTarget target;
  target.flags = SQLITE_OPEN_READWRITE;
  const auto question = rest.find('?');
  const std::string_view path_part = rest.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
  bool shared_cache = false;
  if (path_part == ":memory:") target.memory = true;
  auto pairs = query_pairs(query);
  if (!pairs) return config_error(fmt::format("error with configuration: bad escape in `{}`", url));
  for (const auto& [key, value] : *pairs) {
    if (key == "mode") {
      if (value == "ro") {
        target.flags = SQLITE_OPEN_READONLY;
      } else if (value == "rw") {
        target.flags = SQLITE_OPEN_READWRITE;
      } else if (value == "rwc") {
        target.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      } else if (value == "memory") {
        target.memory = true;
      } else {
        return config_error(fmt::format(
            "error with configuration: unknown value `{}` for `mode` in SQLite URL", value));
      }
    } else if (key == "cache") {
      if (value == "shared") {
        shared_cache = true;
      } else if (value != "private") {
        return config_error(fmt::format(
            "error with configuration: unknown value `{}` for `cache` in SQLite URL", value));
      }
    } else {
      return config_error(fmt::format(
          "error with configuration: unknown query parameter `{}` while parsing connection URL",
          key));
    }
  }
  if (target.memory) {
    // Every connection of one pool must see the same in-memory database, so it gets a name of
    // its own in the shared cache.
    target.filename = fmt::format("file:tavro-memory-{}?mode=memory&cache=shared",
                                  memory_counter.fetch_add(1) + 1);
    target.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
    return target;
  }
  auto path = percent_decode(path_part);
  if (!path) return config_error(fmt::format("error with configuration: bad escape in `{}`", url));
  target.filename = std::move(*path);
  if (shared_cache) target.flags |= SQLITE_OPEN_SHAREDCACHE;
  return target;
}

Result<std::unique_ptr<Connection>> open_sqlite(const SqliteTarget& target) {
  if (auto loaded = sqlite_loaded(); !loaded) {
    return sql_error(SqlError::Kind::Io, fmt::format("error returned from database: {} ({})",
                                                     loaded.error(), target.filename));
  }
  sqlite3* raw = nullptr;
  // A connection is used by one caller at a time (the pool hands it to one holder), so SQLite's
  // own per-call lock of the connection is not needed: without it, reading a row of many
  // columns takes no lock and no unlock per column.
  const int rc =
      api().open_v2(target.filename.c_str(), &raw, target.flags | SQLITE_OPEN_NOMUTEX, nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) {
    const std::string message = db ? api().errmsg(db.get()) : api().errstr(rc);
    return sql_error(SqlError::Kind::Io,
                     fmt::format("error returned from database: {} ({})", message, target.filename),
                     condition_of(rc));
  }
  api().extended_result_codes(db.get(), 1);
  return std::make_unique<SqliteConnection>(std::move(db));
}

}  // namespace tavro_db::drivers

namespace tavro_db {

namespace {

using CheckClock = std::chrono::steady_clock;

// SQLite's progress callback: a nonzero answer interrupts the statement.
int past_deadline(void* deadline) {
  return CheckClock::now() >= *static_cast<const CheckClock::time_point*>(deadline) ? 1 : 0;
}

bool damage_code(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// "PRAGMA quick_check(1)" on the file opened with `flags`; `rc` is SQLite's last answer, for the
// caller to tell a file that needs a writer's recovery from the others.
struct CheckRun {
  FileCheck check;
  int rc = SQLITE_OK;
};

CheckRun run_check(const std::filesystem::path& file, int flags, std::chrono::milliseconds budget) {
  sqlite3* raw = nullptr;
  const int opened = drivers::api().open_v2(file.c_str(), &raw, flags, nullptr);
  drivers::DbHandle db(raw);
  if (opened != SQLITE_OK) {
    std::string why = db ? drivers::api().errmsg(db.get()) : drivers::api().errstr(opened);
    return {{damage_code(opened) ? FileHealth::Damaged : FileHealth::Unreadable, std::move(why)},
            opened};
  }
  drivers::api().extended_result_codes(db.get(), 1);
  CheckClock::time_point deadline = CheckClock::now() + budget;
  drivers::api().progress_handler(db.get(), 1000, past_deadline, &deadline);

  sqlite3_stmt* raw_stmt = nullptr;
  int rc = drivers::api().prepare_v2(db.get(), "PRAGMA quick_check(1)", -1, &raw_stmt, nullptr);
  const drivers::SqliteStmt stmt(raw_stmt);
  std::string first;
  if (rc == SQLITE_OK) {
    rc = drivers::api().step(stmt.get());
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(drivers::api().column_text(stmt.get(), 0));
      first = text ? text : "";
      while ((rc = drivers::api().step(stmt.get())) == SQLITE_ROW) {
      }
    }
  }
  if (rc == SQLITE_DONE) {
    if (first == "ok") return {{FileHealth::Sound, {}}, rc};
    return {{FileHealth::Damaged, first}, rc};
  }
  std::string why = drivers::api().errmsg(db.get());
  if ((rc & 0xff) == SQLITE_INTERRUPT) return {{FileHealth::Unfinished, std::move(why)}, rc};
  if (damage_code(rc)) return {{FileHealth::Damaged, std::move(why)}, rc};
  return {{FileHealth::Unreadable, std::move(why)}, rc};
}

}  // namespace

FileCheck quick_check(const std::filesystem::path& file, std::chrono::milliseconds budget) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return {FileHealth::Unreadable, ec.message()};
    return {FileHealth::Missing, {}};
  }
  if (auto loaded = drivers::sqlite_loaded(); !loaded) {
    return {FileHealth::Unreadable, std::move(loaded.error())};
  }
  CheckRun read_only = run_check(file, SQLITE_OPEN_READONLY, budget);
  if (read_only.rc != SQLITE_READONLY_ROLLBACK) return std::move(read_only.check);
  // A writer was killed mid-transaction and its journal is hot: nothing can read the file
  // before SQLite puts the pages back from the journal, which takes a connection that may write.
  // That undo is the only write: the check runs on the file as the next writer would find it.
  return run_check(file, SQLITE_OPEN_READWRITE, budget).check;
}

}  // namespace tavro_db
