#include "artefacts/store.hpp"

#include <fmt/format.h>

#include <utility>

#include "records/failure.hpp"

namespace tavro_mox::artefacts {

std::vector<records::PageReport> collect_payloads(const tavro_db::Rows& rows) {
  std::vector<records::PageReport> pages;
  pages.reserve(rows.size());
  for (const tavro_db::Row& row : rows) {
    auto payload = row.text("payload");
    if (!payload) continue;
    auto page = records::PageReport::from_json(*payload);
    if (page) pages.push_back(std::move(*page));
  }
  return pages;
}

tavro::rt::Task<std::expected<std::vector<records::PageReport>, std::string>> load_crawl_pages(
    tavro_db::Database db, std::int64_t crawl_id) {
  std::string sql = "SELECT payload FROM crawl_pages WHERE crawl_id = ? ORDER BY id";
  tavro_db::Params params{crawl_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  co_return collect_payloads(*rows);
}

tavro::rt::Task<ProjectInfo> load_project(tavro_db::Database db, std::int64_t project_id) {
  if (project_id < 1) co_return ProjectInfo{};
  std::string sql = "SELECT name, local_path FROM projects WHERE id = ?";
  tavro_db::Params params{project_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows || rows->empty()) co_return ProjectInfo{};
  const tavro_db::Row& row = rows->front();
  co_return ProjectInfo{row.text("name").value_or(std::string()),
                        row.text("local_path").value_or(std::string())};
}

tavro::rt::Task<std::expected<records::PageReport, std::string>> load_report(
    tavro_db::Database db, std::int64_t report_id) {
  std::string sql = "SELECT payload FROM reports WHERE id = ?";
  tavro_db::Params params{report_id};
  auto row = co_await db.pool().fetch_one(std::move(sql), std::move(params));
  if (!row) co_return std::unexpected(fmt::format("No such report: {}", row.error().display()));
  auto page = records::PageReport::from_json(row->text("payload").value_or(std::string()));
  if (!page) {
    co_return std::unexpected(fmt::format("Could not read the report: {}", page.error().display()));
  }
  co_return std::move(*page);
}

}  // namespace tavro_mox::artefacts
