/*
 * Runs SQL on PostgreSQL through libpq and turns its results into typed rows or errors. Statements
 * with parameters go through one path that binds them, executes and checks the status, while
 * scripts and pings use the plain query call. Failures are split in two: Io when the connection
 * itself is gone, Database when the server rejected the statement. A separate listener holds its
 * own connection and waits on its socket for notifications. Libpq must be loaded before a handle
 * is made, since even the deleters call through its function table.
 */
#include "tavro_db/drivers/postgres.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>

#include "tavro/text.hpp"
#include "tavro_db/drivers/client_calls.hpp"
#include "tavro_db/drivers/numeric.hpp"

namespace tavro_db::drivers {
namespace {

// libpq's functions, once `load_libpq` has succeeded: each entry point below loads them before
// it calls one, and every handle of this file was made through them.
const client_calls::Pq& pq() {
  return **client_calls::pq();
}

// libpq, loaded on first use, or the error of a driver that cannot work without it.
Result<void> load_libpq(SqlError::Kind kind, std::string_view context) {
  const auto loaded = client_calls::pq();
  if (!loaded) return sql_error(kind, fmt::format("{}: {}", context, loaded.error()));
  return {};
}

// A unique_ptr skips its deleter when null, so pq() is reached here only for a handle that libpq
// itself returned.
struct ConnFinish {
  void operator()(PGconn* c) const { pq().finish(c); }
};
struct ResultClear {
  void operator()(PGresult* r) const { pq().clear(r); }
};
struct OptionsFree {
  void operator()(PQconninfoOption* o) const { pq().conninfo_free(o); }
};
// The notification and its strings share one libpq allocation, so this single call releases them
// all.
struct NotifyFree {
  void operator()(PGnotify* n) const { pq().freemem(n); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnFinish>;
using ResultHandle = std::unique_ptr<PGresult, ResultClear>;

// Type OIDs of the server's built-in types.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

// Libpq ends its messages with a newline, which would break up the sentence they are placed in. A
// null pointer gives an empty string.
std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// libpq writes NOTICE lines (such as "trigger does not exist, skipping") to standard error by
// default; they are no errors, so they are dropped.
void quiet_notices(void*, const char*) {}

Result<ConnHandle> connect_raw(const std::string& conninfo) {
  if (auto loaded = load_libpq(SqlError::Kind::Io, "error communicating with database"); !loaded)
    return std::unexpected(loaded.error());
  // A failed connect still returns an object, which carries the error text and must be finished.
  // Null means only that memory ran out.
  ConnHandle conn(pq().connectdb(conninfo.c_str()));
  if (!conn)
    return sql_error(SqlError::Kind::Io, "error communicating with database: out of memory");
  if (pq().status(conn.get()) != CONNECTION_OK) {
    return sql_error(SqlError::Kind::Io, fmt::format("error communicating with database: {}",
                                                     trimmed(pq().error_message(conn.get()))));
  }
  pq().set_notice_processor(conn.get(), quiet_notices, nullptr);
  return conn;
}

// Decodes the hex form of bytea, two digits per byte: "\x4a6f" gives 4*16+10 = 74 and 6*16+15 =
// 111. A bare "\x" gives no bytes, and text without the prefix is copied as it is.
std::vector<std::uint8_t> unhex_bytea(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (!text.starts_with("\\x")) return {text.begin(), text.end()};
  // PostgreSQL writes only hex digits here; anything else reads as 0.
  const auto nibble = [](char c) { return std::max(tavro::text::hex_digit_value(c), 0); };
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  }
  return out;
}

// Owns one libpq connection, which can carry only one command at a time, so calls must not
// overlap.
class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(ConnHandle conn) : conn_(std::move(conn)) {}

  [[nodiscard]] Driver driver() const override { return Driver::Postgres; }

  Result<std::uint64_t> execute(std::string_view sql, const Params& params) override {
    auto result = run(sql, params);
    if (!result) return std::unexpected(result.error());
    // The count comes as text and is empty for commands that have none, such as CREATE TABLE,
    // which then report 0.
    const char* tuples = pq().cmd_tuples(result->get());
    return tuples && *tuples ? std::stoull(tuples) : 0;
  }

  Result<Rows> query(std::string_view sql, const Params& params) override {
    auto result = run(sql, params);
    if (!result) return std::unexpected(result.error());
    PGresult* r = result->get();
    const int columns_n = pq().nfields(r);
    // One list of names is shared by all rows of the result, so a row costs only its values.
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<Oid> types;
    for (int i = 0; i < columns_n; ++i) {
      names->emplace_back(pq().fname(r, i));
      types.push_back(pq().ftype(r, i));
    }
    Columns columns = names;
    Rows rows;
    const int rows_n = pq().ntuples(r);
    rows.reserve(static_cast<std::size_t>(rows_n));
    for (int row = 0; row < rows_n; ++row) {
      std::vector<Value> values;
      values.reserve(static_cast<std::size_t>(columns_n));
      for (int i = 0; i < columns_n; ++i) {
        // Null has to be asked for separately, because getvalue returns an empty string for it,
        // the same as for real empty text.
        if (pq().getisnull(r, row, i)) {
          values.emplace_back(Null{});
          continue;
        }
        const std::string_view text(pq().getvalue(r, row, i),
                                    static_cast<std::size_t>(pq().getlength(r, row, i)));
        switch (types[i]) {
          case kBool:
            // Booleans arrive as "t" or "f" and become the integers 1 and 0.
            values.emplace_back(std::int64_t{text == "t" ? 1 : 0});
            break;
          case kInt2:
          case kInt4:
          case kInt8:
          case kOid:
            values.push_back(integer_from_text(text));
            break;
          case kFloat4:
          case kFloat8:
            values.push_back(real_from_text(text));
            break;
          case kNumeric:
            values.push_back(decimal_from_text(text));
            break;
          case kBytea:
            values.emplace_back(Blob{unhex_bytea(text)});
            break;
          // Types without a case of their own, such as dates, UUIDs and JSON, keep the server's
          // text form.
          default:
            values.emplace_back(std::string(text));
        }
      }
      rows.emplace_back(columns, std::move(values));
    }
    return rows;
  }

  // Uses the plain query call because it accepts several statements separated by semicolons, which
  // exec_params refuses. Without explicit transaction commands in the text, the server runs them
  // as one transaction, so a failure undoes the earlier ones.
  Result<void> execute_script(std::string_view sql) override {
    const std::string text(sql);
    ResultHandle result(pq().exec(conn_.get(), text.c_str()));
    auto checked = check(std::move(result));
    if (!checked) return std::unexpected(checked.error());
    // PQexec keeps only the last result; drain nothing more.
    return {};
  }

  bool ping() override {
    // The status is only what libpq last noticed, so a connection the server has dropped can still
    // look fine. The round trip below finds that out.
    if (pq().status(conn_.get()) != CONNECTION_OK) return false;
    ResultHandle result(pq().exec(conn_.get(), "SELECT 1"));
    return result && pq().result_status(result.get()) == PGRES_TUPLES_OK;
  }

 private:
  // Builds the parallel arrays exec_params expects, where index i of each describes parameter i,
  // sends the statement and passes the result through check().
  Result<ResultHandle> run(std::string_view sql, const Params& params) {
    std::vector<Oid> types;
    std::vector<std::string> texts;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    // The values array points into these strings, so they must not move. Each parameter adds at
    // most one, so reserving the full count rules out a reallocation that would leave earlier
    // pointers dangling.
    texts.reserve(params.size());
    for (const Value& v : params) {
      // Type 0 lets the server infer the type from the context. Strings and nulls keep it, so the
      // text "2024-01-31" can be bound to a date column.
      Oid type = 0;
      int format = 0;
      int length = 0;
      const char* data = nullptr;
      if (auto* n = std::get_if<std::int64_t>(&v)) {
        type = kInt8;
        texts.push_back(std::to_string(*n));
      } else if (auto* d = std::get_if<double>(&v)) {
        type = kFloat8;
        texts.push_back(fmt::format("{}", *d));
      } else if (auto* t = std::get_if<std::string>(&v)) {
        texts.push_back(*t);
      } else if (auto* b = std::get_if<Blob>(&v)) {
        type = kBytea;
        // Format 1 sends the raw bytes with their length, so blobs need no escaping and may
        // contain zero bytes. The other parameters go as text, where libpq ignores the length and
        // relies on the terminator.
        format = 1;
        texts.emplace_back(b->bytes.begin(), b->bytes.end());
      } else {
        texts.emplace_back();
      }
      // A null data pointer is how libpq marks SQL NULL. An empty string gets a valid pointer here
      // and so stays an empty string.
      if (!std::holds_alternative<Null>(v)) {
        data = texts.back().data();
        length = static_cast<int>(texts.back().size());
      }
      types.push_back(type);
      values.push_back(data);
      lengths.push_back(length);
      formats.push_back(format);
    }
    const std::string text(sql);
    // The last argument, 0, asks for results as text, which the decoding in query() depends on.
    ResultHandle result(pq().exec_params(conn_.get(), text.c_str(), static_cast<int>(params.size()),
                                         types.data(), values.data(), lengths.data(),
                                         formats.data(), 0));
    return check(std::move(result));
  }

  // Takes ownership of the result and hands it back on success; on failure it is cleared on
  // return, after the message has been copied out. A null result counts as a fatal error.
  Result<ResultHandle> check(ResultHandle result) {
    const ExecStatusType status = result ? pq().result_status(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
      return result;
    }
    // Tested before the result's own message, so that a lost connection is reported as Io and not
    // as a rejected statement.
    if (pq().status(conn_.get()) != CONNECTION_OK) {
      return sql_error(SqlError::Kind::Io, fmt::format("error communicating with database: {}",
                                                       trimmed(pq().error_message(conn_.get()))));
    }
    // The primary field is the bare message, without the severity prefix or detail lines. The
    // connection's full message stands in when the field is absent.
    const char* message =
        result ? pq().result_error_field(result.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return sql_error(
        SqlError::Kind::Database,
        fmt::format("error returned from database: {}",
                    message ? trimmed(message) : trimmed(pq().error_message(conn_.get()))));
  }

  ConnHandle conn_;
};

}  // namespace

// The parsed options are discarded: the parse only validates, and the target keeps the text
// unchanged for connectdb to parse again.
Result<PostgresTarget> parse_postgres_url(std::string_view url) {
  if (auto loaded = load_libpq(SqlError::Kind::Configuration, "error with configuration"); !loaded)
    return std::unexpected(loaded.error());
  const std::string text(url);
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsFree> options(pq().conninfo_parse(text.c_str(), &error));
  if (!options) {
    // Copied before the next line frees libpq's buffer.
    std::string message = trimmed(error);
    pq().freemem(error);
    return sql_error(SqlError::Kind::Configuration,
                     fmt::format("error with configuration: {}", message));
  }
  return PostgresTarget{text};
}

Result<std::unique_ptr<Connection>> open_postgres(const PostgresTarget& target) {
  auto conn = connect_raw(target.conninfo);
  if (!conn) return std::unexpected(conn.error());
  return std::make_unique<PostgresConnection>(std::move(*conn));
}

struct PgListener::Impl {
  ConnHandle conn;
};

PgListener::PgListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is incomplete in the header. Destroying it closes the connection,
// which also ends the LISTEN.
PgListener::~PgListener() = default;

Result<std::unique_ptr<PgListener>> PgListener::connect(const std::string& url,
                                                        const std::string& channel) {
  auto conn = connect_raw(url);
  if (!conn) return std::unexpected(conn.error());
  // LISTEN takes no bind parameters, so the name becomes part of the statement. Being unquoted, it
  // is folded to lower case: "Jobs" listens on "jobs".
  const std::string listen = fmt::format("LISTEN {}", channel);
  ResultHandle result(pq().exec(conn->get(), listen.c_str()));
  if (!result || pq().result_status(result.get()) != PGRES_COMMAND_OK) {
    return sql_error(
        SqlError::Kind::Database,
        fmt::format("error returned from database: {}", trimmed(pq().error_message(conn->get()))));
  }
  auto impl = std::make_unique<Impl>();
  impl->conn = std::move(*conn);
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<PgListener>(new PgListener(std::move(impl)));
}

Result<PgListener::Event> PgListener::wait(std::chrono::milliseconds limit) {
  PGconn* c = impl_->conn.get();
  // Takes one notification from libpq's queue, without reading the socket, and copies its strings
  // before it is freed.
  auto take = [c]() -> std::optional<Notification> {
    std::unique_ptr<PGnotify, NotifyFree> n(pq().notifies(c));
    if (!n) return std::nullopt;
    return Notification{n->relname ? n->relname : "", n->extra ? n->extra : ""};
  };
  auto lost = [c]() {
    return sql_error(SqlError::Kind::Io, fmt::format("error communicating with database: {}",
                                                     trimmed(pq().error_message(c))));
  };
  // One read can bring in several notifications. If three arrive together, the first call returns
  // one and the next two calls find theirs here; polling first would sleep although they are
  // already in memory.
  if (auto n = take()) return Event{std::move(*n)};
  pollfd fd{pq().socket(c), POLLIN, 0};
  // poll ignores a negative descriptor and would just sleep out the limit, so a missing socket is
  // reported at once.
  if (fd.fd < 0) return lost();
  const int ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
  if (ready < 0) return lost();
  if (ready == 0) return Event{TimedOut{}};
  // Moves the waiting bytes into libpq's buffer, where take() can find them. A connection closed
  // by the server also makes the socket readable and shows up here.
  if (!pq().consume_input(c) || pq().status(c) != CONNECTION_OK) return lost();
  if (auto n = take()) return Event{std::move(*n)};
  // The socket can become readable without a complete notification, so TimedOut may come before
  // the limit has passed. Callers should simply wait again and not count it as elapsed time.
  return Event{TimedOut{}};
}

}  // namespace tavro_db::drivers
