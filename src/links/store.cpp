/*
 * Moves link plans between memory and their table, with the whole plan as JSON in one column and a
 * few of its values repeated in columns of their own. Inserting serializes first and takes the id
 * and creation time from the new row; reading does the reverse and lays the row's columns over the
 * parsed plan. The newest plan is the one with the highest id, not the latest timestamp.
 */
#include "links/store.hpp"

#include <utility>

#include "records/failure.hpp"

namespace tavro_mox::links {

std::string plan_to_json(const records::LinkPlan& plan) {
  return tavro::codec::json::to_string(plan);
}

std::expected<records::LinkPlan, tavro::codec::json::Error> plan_from_json(std::string_view text) {
  return tavro::codec::json::read<records::LinkPlan>(text);
}

tavro::rt::Task<std::expected<records::LinkPlan, std::string>> insert_plan(tavro_db::Database db,
                                                                           records::LinkPlan plan) {
  // Serialized before the row exists, so the id and time set further down reach the returned plan
  // but not the stored text.
  std::string payload = plan_to_json(plan);
  // The values bind by position and must follow the column list of the statement below.
  tavro_db::Params params{plan.project_id,
                          plan.crawl_id,
                          static_cast<std::int64_t>(plan.pages),
                          static_cast<std::int64_t>(plan.suggestions.size()),
                          plan.input_tokens,
                          std::move(payload)};
  std::string sql =
      "INSERT INTO link_plans (project_id, crawl_id, pages, suggestions, input_tokens, payload) "
      "VALUES (?, ?, ?, ?, ?, ?) RETURNING id, created_at";
  auto row = co_await db.pool().fetch_one(std::move(sql), std::move(params));
  if (!row) co_return records::failure_text(row);
  // The row is already stored here, so a column that does not read falls back to 0 or an empty
  // text instead of reporting the insert as failed.
  plan.id = row->integer("id").value_or(0);
  plan.created_at = row->text("created_at").value_or(std::string());
  co_return plan;
}

tavro::rt::Task<std::expected<std::optional<records::LinkPlan>, std::string>> latest_link_plan(
    tavro_db::Database db, std::int64_t crawl_id) {
  std::string sql =
      "SELECT id, project_id, crawl_id, payload, created_at FROM link_plans WHERE crawl_id = ? "
      "ORDER BY id DESC LIMIT 1";
  tavro_db::Params params{crawl_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  // A crawl without a plan is a normal answer, kept apart from a failed query.
  if (rows->empty()) co_return std::nullopt;
  const tavro_db::Row& row = rows->front();
  auto id = row.integer("id");
  auto project_id = row.integer("project_id");
  auto crawl = row.integer("crawl_id");
  auto payload = row.text("payload");
  auto created_at = row.text("created_at");
  if (!id) co_return records::failure_text(id);
  if (!project_id) co_return records::failure_text(project_id);
  if (!crawl) co_return records::failure_text(crawl);
  if (!payload) co_return records::failure_text(payload);
  if (!created_at) co_return records::failure_text(created_at);
  auto read = plan_from_json(*payload);
  // Old or damaged JSON does not fail the call, whereas an unreadable column above does. The
  // caller then gets an otherwise default plan under the row's real ids.
  records::LinkPlan plan = read ? std::move(*read) : records::LinkPlan{};
  plan.id = *id;
  plan.project_id = *project_id;
  plan.crawl_id = *crawl;
  plan.created_at = std::move(*created_at);
  co_return plan;
}

tavro::rt::Task<std::optional<std::string>> newest_plan_payload(tavro_db::Database db,
                                                                std::int64_t crawl_id) {
  std::string sql(kNewestPlanPayload);
  tavro_db::Params params{crawl_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  // A failed query and an empty result both give none here, so callers cannot tell them apart;
  // `latest_link_plan` reports the failure text.
  if (!rows || rows->empty()) co_return std::nullopt;
  auto payload = rows->front().text("payload");
  if (!payload) co_return std::nullopt;
  co_return std::move(*payload);
}

}  // namespace tavro_mox::links
