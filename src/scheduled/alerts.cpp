/*
 * Writes, lists, counts and marks rows of the `alerts` table. `insert_alert` works on the caller's
 * connection and hands back the alert completed with what the insert returned, while the other
 * three operations go through the pool and turn a failure into text. Listing passes its rows to
 * `alert_from_row`, which takes a stored `read` of 0 as unread, the same test the count and the
 * marking make in SQL.
 */
#include "scheduled/alerts.hpp"

#include <utility>

#include "records/failure.hpp"

namespace tavro_mox::scheduled {

tavro_db::Result<records::Alert> alert_from_row(const tavro_db::Row& row) {
  records::Alert alert;
  // The loop below writes through integer pointers, so the flag is read as a number and becomes a
  // bool at the end.
  std::int64_t read = 0;
  // The first column that cannot be read ends the function with its error, so no half-filled alert
  // gets out.
  for (auto [name, field] : {std::pair{"id", &alert.id},
                             {"project_id", &alert.project_id},
                             {"monitor_id", &alert.monitor_id},
                             {"old_score", &alert.old_score},
                             {"new_score", &alert.new_score},
                             {"read", &read}}) {
    auto value = row.integer(name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = *value;
  }
  auto kind = row.text("kind");
  if (!kind) return std::unexpected(std::move(kind.error()));
  alert.kind = tavro::codec::OpenEnum<records::AlertKind>(*kind);
  for (auto [name, field] : {std::pair{"url", &alert.url},
                             {"message", &alert.message},
                             {"created_at", &alert.created_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  alert.read = read != 0;
  return alert;
}

tavro_db::Result<std::optional<records::Alert>> insert_alert(tavro_db::Connection& conn,
                                                             records::Alert alert) {
  // The values follow the column list of the insert, so the two must change together; `read` is
  // not among them and takes the column's default.
  const tavro_db::Params params{
      alert.project_id, alert.monitor_id, alert.url,      std::string(alert.kind.word()),
      alert.message,    alert.old_score,  alert.new_score};
  auto rows = conn.query(
      "INSERT INTO alerts (project_id, monitor_id, url, kind, message, old_score, new_score) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id, created_at",
      params);
  if (!rows) {
    // A refusal goes back as a failure, which ends the caller's unit; after other failures the
    // unit can go on without this alert.
    if (auto skipped = tavro_db::skip_unless_refused(rows); !skipped) {
      return std::unexpected(skipped.error());
    }
    return std::optional<records::Alert>{};
  }
  if (rows->empty()) return std::optional<records::Alert>{};
  auto id = rows->front().integer("id");
  if (!id) return std::optional<records::Alert>{};
  alert.id = *id;
  alert.read = false;
  // An unreadable time leaves an empty string instead of dropping an alert whose id is known.
  alert.created_at = rows->front().text("created_at").value_or(std::string());
  return std::optional<records::Alert>(std::move(alert));
}

tavro::rt::Task<std::expected<std::vector<records::Alert>, std::string>> list_alerts(
    tavro_db::Database db, std::int64_t project_id) {
  tavro_db::Params params{project_id};
  std::string select = "SELECT * FROM alerts WHERE project_id = ? ORDER BY id DESC LIMIT 100";
  auto rows = co_await db.pool().fetch_all(std::move(select), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  co_return records::read_every(*rows, alert_from_row);
}

tavro::rt::Task<std::expected<std::int64_t, std::string>> unread_alerts(tavro_db::Database db) {
  std::string count_unread = "SELECT COUNT(*) FROM alerts WHERE read = 0";
  auto row = co_await db.pool().fetch_one(std::move(count_unread));
  if (!row) co_return records::failure_text(row);
  auto count = row->integer(std::size_t{0});
  if (!count) co_return records::failure_text(count);
  co_return *count;
}

tavro::rt::Task<std::expected<void, std::string>> mark_alerts_read(tavro_db::Database db) {
  std::string update = "UPDATE alerts SET read = 1 WHERE read = 0";
  auto done = co_await db.pool().execute(std::move(update));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
}

}  // namespace tavro_mox::scheduled
