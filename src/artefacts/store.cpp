#include "artefacts/store.hpp"

#include <fmt/format.h>

#include <utility>

#include "records/failure.hpp"

namespace tavro_mox::artefacts {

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
