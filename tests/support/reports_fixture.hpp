#pragma once

// The reports suites' fixture: a migrated database in a private folder, the application's command
// table, argument arrays built as the page sends them, and rows written straight into `reports`.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/page_report.hpp"
#include "settings_fixture.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox::testing {

class ReportsTest : public CommandTest {
 protected:
  // Stores a row as another writer would; `created_at` is an SQL expression.
  void store(std::int64_t project_id, const std::string& url, std::int64_t score,
             const std::string& payload = "{}", const std::string& created_at = "datetime('now')") {
    auto done = run(db->pool().execute(
        "INSERT INTO reports (project_id, url, keyword, recipe, score, payload, created_at) "
        "VALUES (?, ?, 'kw', 'audit', ?, ?, "
            + created_at + ")",
        {project_id, url, score, payload}));
    if (!done) throw std::runtime_error(done.error().display());
  }

  // A stored report's payload: a report of `url` with `score`.
  static std::string payload(const std::string& url, std::int32_t score) {
    records::PageReport report;
    report.url = url;
    report.final_url = url;
    report.score = score;
    report.grade = tavro_mox::records::Grade::B;
    return report.to_json();
  }
};

}  // namespace tavro_mox::testing
