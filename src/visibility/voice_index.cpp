/*
 * Turns a project's `citations` rows that are not yet worked out into one row per cited host, plus
 * a day on the reply itself. `index_project_replies` selects the rows still flagged 0, builds a
 * `StoredReply` from each and runs the statements `reply_index_statements` makes for it, all on
 * the transaction's connection.
 */
#include "visibility/voice_index.hpp"

#include "page/dates.hpp"
#include "visibility/history.hpp"
#include "visibility/voice.hpp"

namespace tavro_mox::visibility {

namespace {

// A row that would break a uniqueness constraint is skipped instead of failing the statement.
constexpr std::string_view kInsertHost =
    "INSERT OR IGNORE INTO citation_hosts (citation_id, project_id, day, engine, mentioned, host) "
    "VALUES (?, ?, ?, ?, ?, ?)";
// The test on `hosts_indexed` makes a second run for the same reply change nothing.
constexpr std::string_view kMarkIndexed =
    "UPDATE citations SET day = ?, hosts_indexed = 1 WHERE id = ? AND hosts_indexed = 0";
constexpr std::string_view kUnindexed =
    "SELECT id, engine, mentioned, error, cited_urls, created_at FROM citations WHERE "
    "project_id = ? AND hosts_indexed = 0";

}  // namespace

std::optional<std::int64_t> reply_day(std::string_view created_at) {
  if (created_at.size() < 10) return std::nullopt;
  return page::parse_ymd(created_at.substr(0, 10));
}

std::vector<std::pair<std::string_view, tavro_db::Params>> reply_index_statements(
    const StoredReply& reply) {
  std::vector<std::pair<std::string_view, tavro_db::Params>> out;
  const auto day = reply_day(reply.created_at);
  // An unreadable date or a failed probe gives no host rows, but the reply is still marked below,
  // or `kUnindexed` would select it on every run.
  if (day && reply.answered) {
    for (std::string& host : cited_hosts(reply.cited_urls)) {
      out.emplace_back(kInsertHost,
                       tavro_db::Params{reply.id, reply.project_id, *day, reply.engine,
                                        std::int64_t{reply.mentioned ? 1 : 0}, std::move(host)});
    }
  }
  // The day is stored as null when `created_at` does not start with a date.
  out.emplace_back(kMarkIndexed,
                   tavro_db::Params{day ? tavro_db::Value{*day} : tavro_db::Null{}, reply.id});
  return out;
}

tavro::rt::Task<tavro_db::Result<void>> index_project_replies(tavro_db::Pool pool,
                                                              std::int64_t project_id) {
  tavro_db::WorkUnit unit = [project_id](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    auto rows = conn.query(kUnindexed, tavro_db::Params{project_id});
    if (!rows) return std::unexpected(rows.error());
    for (const tavro_db::Row& row : *rows) {
      // Filled by position: column numbers follow `kUnindexed`, values follow the fields of
      // `StoredReply`. A missing `error` reads as empty, so as answered.
      const StoredReply reply{row.integer(0).value_or(0),
                              project_id,
                              row.text(1).value_or(std::string()),
                              row.integer(2).value_or(0) != 0,
                              row.text(3).value_or(std::string()).empty(),
                              stored_strings(row.text(4).value_or(std::string())),
                              row.text(5).value_or(std::string())};
      for (const auto& [sql, params] : reply_index_statements(reply)) {
        if (auto done = conn.execute(sql, params); !done) {
          return std::unexpected(done.error());
        }
      }
    }
    return {};
  };
  co_return co_await pool.transact(std::move(unit));
}

}  // namespace tavro_mox::visibility
