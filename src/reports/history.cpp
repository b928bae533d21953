/*
 * Turns the rows of stored page reports into records and runs the queries that save, list, open
 * and delete them. Rows pass through small readers that stop at the first column that fails, so a
 * caller gets a whole record or an error. The lists share one fetch routine, while a single stored
 * report also has its JSON payload parsed. Most queries are coroutines on the database's pool that
 * turn a failure into text; the two that hand back a raw payload keep the database error or give
 * an empty optional.
 */
#include "reports/history.hpp"

#include <utility>

#include "audit/driver.hpp"
#include "records/failure.hpp"
#include "records/inserted.hpp"

namespace tavro_mox::reports {

namespace {

// The columns every history record shares, read by name into `out`.
template <class R>
tavro_db::Result<void> read_common(const tavro_db::Row& row, R& out) {
  // The braced list needs a single pair type, so `id`, `project_id` and `score` must have the same
  // type in each record read here. A field of another type needs its own read, as `recipe` has
  // below.
  for (auto [column, field] : {std::pair{"id", &R::id}, std::pair{"project_id", &R::project_id},
                               std::pair{"score", &R::score}}) {
    auto value = row.integer(column);
    if (!value) return std::unexpected(std::move(value.error()));
    out.*field = *value;
  }
  for (auto [column, field] : {std::pair{"url", &R::url}, std::pair{"keyword", &R::keyword},
                               std::pair{"created_at", &R::created_at}}) {
    auto value = row.text(column);
    if (!value) return std::unexpected(std::move(value.error()));
    out.*field = std::move(*value);
  }
  auto recipe = row.text("recipe");
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  out.recipe = records::RecipeWord(*recipe);
  return {};
}

// The history lists' `failed` column (0 or 1).
template <class R>
tavro_db::Result<void> read_failed(const tavro_db::Row& row, R& out) {
  auto failed = row.integer("failed");
  if (!failed) return std::unexpected(std::move(failed.error()));
  // Any non-zero value counts as failed, not just 1.
  out.failed = *failed != 0;
  return {};
}

// `from_row<T>` picks the reader for the record, so its specialisation must be declared before the
// first function that uses this template with that `T`. A failed query and an unreadable row both
// end as an error instead of a list.
template <class T>
tavro::rt::Task<std::expected<std::vector<T>, std::string>> fetch_list(tavro_db::Database db,
                                                                       std::string_view sql,
                                                                       std::int64_t param) {
  // The coroutine makes its own copy of the SQL, which is then moved into the pool call.
  std::string text(sql);
  tavro_db::Params params{param};
  auto rows = co_await db.pool().fetch_all(std::move(text), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  co_return records::read_every(*rows, from_row<T>);
}

}  // namespace

template <>
tavro_db::Result<records::ReportMeta> from_row(const tavro_db::Row& row) {
  records::ReportMeta meta;
  if (auto read = read_common(row, meta); !read) return std::unexpected(std::move(read.error()));
  if (auto read = read_failed(row, meta); !read) return std::unexpected(std::move(read.error()));
  return meta;
}

// Besides the shared columns and `failed`, the query must yield `project_name`; without it the row
// is an error.
template <>
tavro_db::Result<records::RecentItem> from_row(const tavro_db::Row& row) {
  records::RecentItem item;
  if (auto read = read_common(row, item); !read) return std::unexpected(std::move(read.error()));
  if (auto read = read_failed(row, item); !read) return std::unexpected(std::move(read.error()));
  auto name = row.text("project_name");
  if (!name) return std::unexpected(std::move(name.error()));
  item.project_name = std::move(*name);
  return item;
}

// The shared columns are read first because the fallback report needs `out.url`. An unreadable
// column fails the row, but a payload that does not parse does not.
tavro_db::Result<records::ReportRow> stored_row(const tavro_db::Row& row) {
  records::ReportRow out;
  if (auto read = read_common(row, out); !read) return std::unexpected(std::move(read.error()));
  auto payload = row.text("payload");
  if (!payload) return std::unexpected(std::move(payload.error()));
  // A payload that no longer reads (hand-edited, truncated, from a broken writer) still opens:
  // as the failed report of the row's address. The parse error itself is not shown.
  auto report = records::PageReport::from_json(*payload);
  out.report = report ? std::move(*report) : audit::failed_report(out.url);
  return out;
}

// The order of the values must match the placeholders of `kInsertReport`. The address stored is
// the report's `final_url`, and the score is stored beside the JSON so that lists can read it
// without parsing the payload.
tavro_db::Params report_values(std::int64_t project_id, std::string keyword,
                               const records::RecipeWord& recipe,
                               const records::PageReport& report) {
  return {project_id,
          report.final_url,
          std::move(keyword),
          std::string(recipe.word()),
          static_cast<std::int64_t>(report.score),
          report.to_json()};
}

// The returned row is put together from the arguments; only `id` and `created_at` come from the
// database.
tavro::rt::Task<std::expected<records::ReportRow, std::string>> insert_report(
    tavro_db::Database db, std::int64_t project_id, std::string keyword, records::RecipeWord recipe,
    records::PageReport report) {
  std::string sql(kInsertReport);
  // `keyword` is copied here, not moved, because the returned row still needs it.
  tavro_db::Params params = report_values(project_id, keyword, recipe, report);
  auto row = co_await db.pool().fetch_one(std::move(sql), std::move(params));
  if (!row) co_return records::failure_text(row);
  auto inserted = records::read_inserted(*row);
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  records::ReportRow out;
  out.id = inserted->id;
  out.project_id = project_id;
  out.url = report.final_url;
  out.keyword = std::move(keyword);
  out.recipe = std::move(recipe);
  out.score = report.score;
  out.created_at = std::move(inserted->created_at);
  // Moved last, since `final_url` and `score` are read from the report above.
  out.report = std::move(report);
  co_return out;
}

tavro::rt::Task<std::expected<std::vector<records::ReportMeta>, std::string>> list_reports(
    tavro_db::Database db, std::int64_t project_id) {
  co_return co_await fetch_list<records::ReportMeta>(std::move(db), kListReports, project_id);
}

tavro::rt::Task<std::expected<std::vector<records::RecentItem>, std::string>> recent_reports(
    tavro_db::Database db, std::int64_t limit) {
  co_return co_await fetch_list<records::RecentItem>(std::move(db), kRecentReports,
                                                     recent_limit(limit));
}

// A stored payload that does not parse still gives a row, through `stored_row`; only a failed
// query or column read gives an error text.
tavro::rt::Task<std::expected<records::ReportRow, std::string>> get_report(tavro_db::Database db,
                                                                           std::int64_t id) {
  std::string sql(kGetReport);
  tavro_db::Params params{id};
  auto row = co_await db.pool().fetch_one(std::move(sql), std::move(params));
  if (!row) co_return records::failure_text(row);
  auto stored = stored_row(*row);
  if (!stored) co_return records::failure_text(stored);
  co_return std::move(*stored);
}

tavro::rt::Task<std::expected<void, std::string>> delete_report(tavro_db::Database db,
                                                                std::int64_t id) {
  std::string sql(kDeleteReport);
  tavro_db::Params params{id};
  // How many rows went is not looked at: deleting an id that names no row succeeds.
  auto done = co_await db.pool().execute(std::move(sql), std::move(params));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
}

tavro::rt::Task<tavro_db::Result<std::string>> report_payload(tavro_db::Database db,
                                                              std::int64_t id) {
  std::string sql(kReportPayload);
  tavro_db::Params params{id};
  auto row = co_await db.pool().fetch_one(std::move(sql), std::move(params));
  if (!row) co_return std::unexpected(std::move(row.error()));
  // A payload that cannot be read as text comes back as an empty string in a successful result, so
  // only a failed query reaches the caller as an error.
  co_return row->text("payload").value_or(std::string());
}

// Runs directly on the caller's connection, without a coroutine or the pool. A failed query, no
// matching row and an unreadable payload all give an empty optional, so the caller cannot tell
// them apart.
std::optional<std::string> newest_payload_on(tavro_db::Connection& conn, const std::string& url) {
  auto rows = conn.query(kNewestPayloadOf, {url});
  if (!rows || rows->empty()) return std::nullopt;
  // The typed zero asks for the column by position, not by name, so the payload must stay the
  // first column of `kNewestPayloadOf`.
  auto payload = rows->front().text(std::size_t{0});
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

}  // namespace tavro_mox::reports
