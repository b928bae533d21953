#pragma once

// What the generated artefacts read of the stored audits besides a crawl's pages (crawl/store)
// and a project's name and folder (projects/store): one stored page report. Each is one query on
// the pool with bound values; failures are the database layer's text unless said otherwise.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "records/page_report.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::artefacts {

// One stored report's page report: "No such report: {}" when the row cannot be read, "Could not
// read the report: {}" with the JSON reader's message when its payload is not a page report.
tavro::rt::Task<std::expected<records::PageReport, std::string>> load_report(
    tavro_db::Database db, std::int64_t report_id);

}  // namespace tavro_mox::artefacts
