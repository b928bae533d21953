#include "tavro_db/drivers/sqlite.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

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
    const int n = api().column_count(s);
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < n; ++i) {
      const char* name = api().column_name(s, i);
      names->emplace_back(name ? name : "");
    }
    Columns columns = names;
    Rows rows;
    int rc;
    while ((rc = api().step(s)) == SQLITE_ROW) {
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
    if (api().exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string error = message ? message : api().errmsg(db_.get());
      api().free(message);
      return sql_error(SqlError::Kind::Database, format_error(error));
    }
    return {};
  }

  bool ping() override { return db_ != nullptr; }

 private:
  Result<SqliteStmt> prepare(std::string_view sql, const Params& params) {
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
    return sql_error(SqlError::Kind::Database, format_error(api().errmsg(db_.get())));
  }

  DbHandle db_;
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
    return sql_error(SqlError::Kind::Io, fmt::format("error returned from database: {} ({})",
                                                     message, target.filename));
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
  sqlite3* raw = nullptr;
  const int opened = drivers::api().open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  drivers::DbHandle db(raw);
  if (opened != SQLITE_OK) {
    std::string why = db ? drivers::api().errmsg(db.get()) : drivers::api().errstr(opened);
    return {damage_code(opened) ? FileHealth::Damaged : FileHealth::Unreadable, std::move(why)};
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
    if (first == "ok") return {FileHealth::Sound, {}};
    return {FileHealth::Damaged, first};
  }
  std::string why = drivers::api().errmsg(db.get());
  if ((rc & 0xff) == SQLITE_INTERRUPT) return {FileHealth::Unfinished, std::move(why)};
  if (damage_code(rc)) return {FileHealth::Damaged, std::move(why)};
  return {FileHealth::Unreadable, std::move(why)};
}

}  // namespace tavro_db
