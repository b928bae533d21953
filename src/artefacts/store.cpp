/*
 * Reads a stored report's payload by id, then parses it into a page report, with a separate
 * failure text for each step so that a failed read can be told from an unreadable payload.
 */
#include "artefacts/store.hpp"

#include <fmt/format.h>

#include <utility>

#include "records/failure.hpp"
#include "reports/history.hpp"

namespace tavro_mox::artefacts {

tavro::rt::Task<std::expected<records::PageReport, std::string>> load_report(
    tavro_db::Database db, std::int64_t report_id) {
  auto payload = co_await reports::report_payload(db, report_id);
  if (!payload) {
    co_return std::unexpected(fmt::format("No such report: {}", payload.error().display()));
  }
  auto page = records::PageReport::from_json(*payload);
  if (!page) {
    co_return std::unexpected(fmt::format("Could not read the report: {}", page.error().display()));
  }
  co_return std::move(*page);
}

}  // namespace tavro_mox::artefacts
