/*
 * Turns SQL calls into MariaDB client calls and the server's answers into Values. parse_mysql_url
 * splits and checks a URL; open_mysql loads the client, connects and wraps the handle in a
 * MysqlConnection. Statements without parameters go over the text protocol and those with
 * parameters are prepared, but both read columns as character data and pass them through convert,
 * so the column type alone decides the kind of Value. unique_ptrs own the client's handles and
 * release them through the loaded function table.
 */
#include "tavro_db/drivers/mysql.hpp"

#include <errmsg.h>
#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "tavro_db/drivers/client_calls.hpp"
#include "tavro_db/drivers/numeric.hpp"
#include "tavro_db/drivers/url_text.hpp"

namespace tavro_db::drivers {
namespace {

// The MariaDB client's functions, once `open_mysql` has loaded them: every handle of this file
// was made through them.
const client_calls::Mysql& my() {
  // The first dereference opens the expected, the second the pointer. On an expected that holds an
  // error this is undefined, so open_mysql checks the load before it makes a handle.
  return **client_calls::mysql();
}

// unique_ptr does not call its deleter for null, so a failed init or an absent result needs no
// special case.
struct MysqlClose {
  void operator()(MYSQL* m) const { my().close(m); }
};
struct StmtClose {
  void operator()(MYSQL_STMT* s) const { my().stmt_close(s); }
};
struct ResFree {
  void operator()(MYSQL_RES* r) const { my().free_result(r); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlClose>;
using MysqlStmt = std::unique_ptr<MYSQL_STMT, StmtClose>;
using ResHandle = std::unique_ptr<MYSQL_RES, ResFree>;

// BLOB and TEXT columns share type codes, as do BINARY and CHAR; this character set number is what
// tells bytes from text.
constexpr unsigned kBinaryCharset = 63;

// Codes that mean the link to the server failed rather than the statement; failure reports them as
// Io and the others as Database.
bool connection_lost(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR
         || code == CR_CONN_HOST_ERROR;
}

// The texts belong to the client's handle, so they are copied into the message before the caller
// can release it. An unknown table gives "error returned from database: 1146 (42S02): ..." with
// the server's text at the end.
std::unexpected<Error> failure(unsigned code, const char* sqlstate, const char* message) {
  if (connection_lost(code)) {
    return sql_error(SqlError::Kind::Io,
                     fmt::format("error communicating with database: {}", message));
  }
  return sql_error(
      SqlError::Kind::Database,
      fmt::format("error returned from database: {} ({}): {}", code, sqlstate, message));
}

// A value the server sent as text (or as bytes in a string buffer), by its column type.
Value convert(const MYSQL_FIELD& field, std::string_view text) {
  switch (field.type) {
    case MYSQL_TYPE_NULL:
      return Null{};
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return integer_from_text(text);
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return real_from_text(text);
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return decimal_from_text(text);
    // BIT values arrive as raw bytes and not as digits: a BIT(8) holding 65 is the single byte
    // 0x41.
    case MYSQL_TYPE_BIT:
      return Blob{std::vector<std::uint8_t>(text.begin(), text.end())};
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      if (field.charsetnr == kBinaryCharset) {
        return Blob{std::vector<std::uint8_t>(text.begin(), text.end())};
      }
      return std::string(text);
    // Dates and times, among others, stay in their text form.
    default:
      return std::string(text);
  }
}

// Built once per result set; the rows share the names through the pointer.
Columns column_names(MYSQL_FIELD* fields, unsigned n) {
  auto names = std::make_shared<std::vector<std::string>>();
  for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
  return names;
}

class MysqlConnection final : public Connection {
 public:
  explicit MysqlConnection(MysqlHandle m) : m_(std::move(m)) {}

  [[nodiscard]] Driver driver() const override { return Driver::Mysql; }

  // The count stays 0 for a statement that gives rows, since both paths set it only when there is
  // no result set.
  Result<std::uint64_t> execute(std::string_view sql, const Params& params) override {
    if (params.empty()) {
      std::uint64_t affected = 0;
      auto done = text_protocol(sql, nullptr, &affected);
      if (!done) return std::unexpected(done.error());
      return affected;
    }
    std::uint64_t affected = 0;
    auto done = prepared(sql, params, nullptr, &affected);
    if (!done) return std::unexpected(done.error());
    return affected;
  }

  // A statement without a result set gives empty Rows, not an error.
  Result<Rows> query(std::string_view sql, const Params& params) override {
    Rows rows;
    auto done =
        params.empty() ? text_protocol(sql, &rows, nullptr) : prepared(sql, params, &rows, nullptr);
    if (!done) return std::unexpected(done.error());
    return rows;
  }

  // Statements before a failing one have already run and are not undone here; the server skips
  // those after it.
  Result<void> execute_script(std::string_view sql) override {
    return text_protocol(sql, nullptr, nullptr);
  }

  bool ping() override { return my().ping(m_.get()) == 0; }

 private:
  // Has to come straight after the failed call, because the next client call on the handle
  // replaces the stored error.
  std::unexpected<Error> conn_failure() const {
    return failure(my().error_number(m_.get()), my().sqlstate(m_.get()), my().error(m_.get()));
  }

  // Runs one or more statements over the text protocol; keeps the rows of the first result set
  // and the changed-row count of the first statement.
  Result<void> text_protocol(std::string_view sql, Rows* rows, std::uint64_t* affected) {
    MYSQL* m = m_.get();
    // The length is passed along, so the text needs no terminating zero.
    if (my().real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      return conn_failure();
    }
    bool first = true;
    int status = 0;
    // Each result must be read, even an unwanted one: with results left over, the client refuses
    // the next command as out of sync.
    do {
      ResHandle res(my().store_result(m));
      if (res) {
        if (first && rows) {
          const unsigned n = my().num_fields(res.get());
          MYSQL_FIELD* fields = my().fetch_fields(res.get());
          Columns columns = column_names(fields, n);
          // store_result has already brought the rows to the client, so null here means the end
          // and not a lost connection. The lengths are needed because values may contain zero
          // bytes.
          while (MYSQL_ROW row = my().fetch_row(res.get())) {
            const unsigned long* lengths = my().fetch_lengths(res.get());
            std::vector<Value> values;
            values.reserve(n);
            for (unsigned i = 0; i < n; ++i) {
              // SQL NULL is a null pointer; an empty string is a valid pointer with length 0.
              if (!row[i]) {
                values.emplace_back(Null{});
              } else {
                values.push_back(convert(fields[i], std::string_view(row[i], lengths[i])));
              }
            }
            rows->emplace_back(columns, std::move(values));
          }
        }
      } else if (my().field_count(m) != 0) {
        // A null result with a non-zero field count means that a result set was due but could not
        // be read.
        return conn_failure();
      } else if (first && affected) {
        *affected = my().affected_rows(m);
      }
      // Cleared whatever the first statement gave: for "UPDATE ...; SELECT ..." the count is the
      // UPDATE's and the SELECT's rows are dropped.
      first = false;
      status = my().next_result(m);
    } while (status == 0);
    // next_result gives 0 for another result, -1 for none left and a positive number when a later
    // statement failed.
    if (status > 0) return conn_failure();
    return {};
  }

  Result<void> prepared(std::string_view sql, const Params& params, Rows* rows,
                        std::uint64_t* affected) {
    MysqlStmt stmt(my().stmt_init(m_.get()));
    if (!stmt) return conn_failure();
    MYSQL_STMT* s = stmt.get();
    // Errors of a prepared statement are stored on the statement, not the connection. The message
    // is built before stmt closes it on return.
    auto stmt_failure = [s]() {
      return failure(my().stmt_error_number(s), my().stmt_sqlstate(s), my().stmt_error(s));
    };
    if (my().stmt_prepare(s, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      return stmt_failure();
    }
    // The client reads one bind per marker in the statement, so a shorter array would be read past
    // its end.
    if (my().stmt_param_count(s) != params.size()) {
      return sql_error(SqlError::Kind::Database,
                       fmt::format("error returned from database: the statement takes {} "
                                   "parameters but {} were bound",
                                   my().stmt_param_count(s), params.size()));
    }
    // Sized once and not grown afterwards, because the binds point into nulls and lengths until
    // the statement has run.
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<my_bool> nulls(params.size(), 0);
    std::vector<unsigned long> lengths(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      // Fields left at zero have a meaning for the client: signed, and not null.
      std::memset(&b, 0, sizeof b);
      const Value& v = params[i];
      if (std::holds_alternative<Null>(v)) {
        b.buffer_type = MYSQL_TYPE_NULL;
        nulls[i] = 1;
        b.is_null = &nulls[i];
      } else if (auto* n = std::get_if<std::int64_t>(&v)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        // The bind takes only non-const pointers, but a parameter's buffer is just read. It points
        // into params, which must stay unchanged until stmt_execute.
        b.buffer = const_cast<std::int64_t*>(n);
      } else if (auto* d = std::get_if<double>(&v)) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(d);
      } else if (auto* t = std::get_if<std::string>(&v)) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(t->data());
        lengths[i] = static_cast<unsigned long>(t->size());
        b.buffer_length = lengths[i];
        b.length = &lengths[i];
      } else if (auto* bl = std::get_if<Blob>(&v)) {
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = const_cast<std::uint8_t*>(bl->bytes.data());
        lengths[i] = static_cast<unsigned long>(bl->bytes.size());
        b.buffer_length = lengths[i];
        b.length = &lengths[i];
      }
    }
    if (!binds.empty() && my().stmt_bind_param(s, binds.data()) != 0) return stmt_failure();
    if (my().stmt_execute(s) != 0) return stmt_failure();

    ResHandle meta(my().stmt_result_metadata(s));
    // An INSERT has no metadata and ends here; a SELECT that finds no rows still has it and goes
    // on.
    if (!meta) {
      if (affected) *affected = my().stmt_affected_rows(s);
      return {};
    }
    // Buffers the whole result on the client, so an early return below leaves no unread rows on
    // the connection.
    if (my().stmt_store_result(s) != 0) return stmt_failure();
    const unsigned n = my().num_fields(meta.get());
    MYSQL_FIELD* fields = my().fetch_fields(meta.get());
    Columns columns = column_names(fields, n);
    constexpr unsigned long kInitial = 256;
    // The binds keep pointers to these buffers, and each fetch overwrites them, so values are
    // copied out before the next one.
    std::vector<std::vector<char>> buffers(n, std::vector<char>(kInitial));
    std::vector<MYSQL_BIND> out(n);
    std::vector<my_bool> out_null(n, 0), out_error(n, 0);
    std::vector<unsigned long> out_length(n, 0);
    for (unsigned i = 0; i < n; ++i) {
      MYSQL_BIND& b = out[i];
      std::memset(&b, 0, sizeof b);
      // Asking for a string makes the client turn numbers and dates into text, the form that
      // convert expects.
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = buffers[i].data();
      b.buffer_length = kInitial;
      b.length = &out_length[i];
      b.is_null = &out_null[i];
      b.error = &out_error[i];
    }
    if (my().stmt_bind_result(s, out.data()) != 0) return stmt_failure();
    while (true) {
      // A truncated column gives a further code, which passes both tests and is dealt with column
      // by column below.
      const int rc = my().stmt_fetch(s);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return stmt_failure();
      std::vector<Value> values;
      values.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (out_null[i]) {
          values.emplace_back(Null{});
          continue;
        }
        // out_length is the full length even when the value was cut: 256 bytes fit, while 300 are
        // fetched again into a buffer of 300.
        if (out_length[i] <= kInitial) {
          values.push_back(convert(fields[i], std::string_view(buffers[i].data(), out_length[i])));
          continue;
        }
        // Longer than the buffer: fetch this column again into one of its full size.
        std::vector<char> whole(out_length[i]);
        MYSQL_BIND b;
        std::memset(&b, 0, sizeof b);
        unsigned long length = 0;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = whole.data();
        b.buffer_length = out_length[i];
        b.length = &length;
        // The last argument is the offset to start from, so the whole value is read again and not
        // just the missing tail.
        if (my().stmt_fetch_column(s, &b, i, 0) != 0) return stmt_failure();
        values.push_back(convert(fields[i], std::string_view(whole.data(), length)));
      }
      if (rows) rows->emplace_back(columns, std::move(values));
    }
    return {};
  }

  MysqlHandle m_;
};

std::unexpected<Error> config_error(std::string_view url, std::string_view why) {
  return sql_error(SqlError::Kind::Configuration,
                   fmt::format("error with configuration: {} in database URL `{}`", why, url));
}

}  // namespace

// Splits before decoding, so escaped separators stay inside their part: after the scheme,
// "user:a%40b@db:3307/shop" gives password "a@b", host "db", port 3307 and database "shop".
Result<MysqlTarget> parse_mysql_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("mysql://")) {
    rest = url.substr(8);
  } else if (url.starts_with("mariadb://")) {
    rest = url.substr(10);
  } else {
    return config_error(url, "expected `mysql://` or `mariadb://`");
  }
  const auto query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    auto pairs = query_pairs(rest.substr(query_at + 1));
    if (!pairs) return config_error(url, "a malformed %-escape");
    // Parameters are refused rather than ignored; the message names the first.
    if (!pairs->empty()) {
      return config_error(url, fmt::format("unknown query parameter `{}`", pairs->front().first));
    }
    rest = rest.substr(0, query_at);
  }
  MysqlTarget target;
  const auto slash = rest.find('/');
  // Without a slash this takes all of rest. A raw slash in the password would end the authority
  // early, so it has to be escaped.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    auto database = percent_decode(rest.substr(slash + 1));
    if (!database) return config_error(url, "a malformed %-escape");
    target.database = std::move(*database);
  }
  // The last "@" separates the host, so "u:a@b@db" still gives host "db".
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // The first colon ends the user name, so a password may contain colons. Without one, all of
    // the credentials are the user and the password is empty.
    const auto colon = credentials.find(':');
    auto user = percent_decode(credentials.substr(0, colon));
    auto password = percent_decode(colon == std::string_view::npos ? std::string_view{}
                                                                   : credentials.substr(colon + 1));
    if (!user || !password) return config_error(url, "a malformed %-escape");
    target.user = std::move(*user);
    target.password = std::move(*password);
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets keep the colons of an IPv6 host apart from the port's: "[a:b]:3307" gives close = 4,
  // host "a:b" and port ":3307", whose colon is then removed.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return config_error(url, "an unclosed `[` in the host");
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty()) {
      if (port.front() != ':') return config_error(url, "text after the host");
      port.remove_prefix(1);
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return config_error(url, "no host");
  target.host = std::string(host);
  // A missing port, or a colon with nothing after it, keeps the default 3306.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so comparing end refuses "33x" instead of reading
    // it as 33.
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
      return config_error(url, "an invalid port");
    }
    target.port = value;
  }
  return target;
}

Result<std::unique_ptr<Connection>> open_mysql(const MysqlTarget& target) {
  // Must come first, as my() below relies on a successful load.
  if (const auto loaded = client_calls::mysql(); !loaded) {
    return sql_error(SqlError::Kind::Io,
                     fmt::format("error communicating with database: {}", loaded.error()));
  }
  MysqlHandle m(my().init(nullptr));
  if (!m) return sql_error(SqlError::Kind::Io, "error communicating with database: out of memory");
  const unsigned timeout = 10;
  // Options take effect only when set between init and real_connect. This one is in seconds.
  my().options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // Covers four-byte characters such as emoji, which MySQL's older three-byte utf8 cannot hold.
  my().options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // An empty database name becomes null, which connects without a default database. The
  // multi-statement flag is what lets text_protocol send whole scripts; without it the server
  // rejects a second statement. For the host "localhost" the client uses a Unix socket, so the
  // port does not matter there.
  if (!my().real_connect(m.get(), target.host.c_str(), target.user.c_str(), target.password.c_str(),
                         target.database.empty() ? nullptr : target.database.c_str(), target.port,
                         nullptr, CLIENT_MULTI_STATEMENTS)) {
    return sql_error(SqlError::Kind::Io,
                     fmt::format("error communicating with database: {}", my().error(m.get())));
  }
  return std::make_unique<MysqlConnection>(std::move(m));
}

}  // namespace tavro_db::drivers
