#pragma once

// The single-page audit as the page asks for it: `analyze_page` runs the audit with the user's
// settings and answers the report without storing it; `analyze_and_save` runs the same audit
// and stores it in the project's history (reports/history) in the same call. The settings come
// through `AuditServices`, read afresh for each audit.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "records/page_report.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::reports {

inline constexpr std::string_view kUrlRequired = "Please enter a page URL.";

// The settings an audit reads, exactly as stored.
struct AuditSettings {
  std::int64_t request_timeout = 0;
  bool pagespeed_enabled = false;
  std::string pagespeed_api_key;
  std::string pagespeed_strategy;
};

// What the audit commands use of the application around them.
struct AuditServices {
  tavro_db::Database db;
  std::function<tavro::rt::Task<AuditSettings>()> settings;
};

// The per-request time-out an audit gets from the `request_timeout` setting: at least 3 seconds.
[[nodiscard]] std::uint64_t timeout_from_setting(std::int64_t request_timeout);

// The audit of one address the user typed, with the settings read afresh: the time-out, and
// PageSpeed when it is switched on. Fails only with "Please enter a page URL." for a blank
// address; every other problem is in the report's `error`. The address, keyword, recipe and
// locale go to the audit as received.
tavro::rt::Task<std::expected<records::PageReport, std::string>> analyze_page(
    AuditServices services, std::string url, std::string keyword, std::string recipe,
    std::string locale);

// `analyze_page`'s steps, then the report stored as a new row of `project_id` (any integer; 0
// is no project) under its final address. A page that cannot be fetched is stored too, with
// score 0 and the reason in its `error`. Answers the stored row with the report.
tavro::rt::Task<std::expected<records::ReportRow, std::string>> analyze_and_save(
    AuditServices services, std::int64_t project_id, std::string url, std::string keyword,
    std::string recipe, std::string locale);

}  // namespace tavro_mox::reports
