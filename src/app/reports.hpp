#pragma once

// The single-page audit as the page asks for it: `analyze_page` runs the audit with the user's
// settings and answers the report without storing it. (The stored history of reports joins it
// here with its table.)

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audit/remote/pagespeed.hpp"
#include "records/page_report.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::reports {

inline constexpr std::string_view kUrlRequired = "Please enter a page URL.";

// The per-request time-out an audit gets from the `request_timeout` setting: at least 3 seconds.
[[nodiscard]] std::uint64_t timeout_from_setting(std::int64_t request_timeout);

// The audit of one address the user typed, with the settings read afresh: the time-out, and
// PageSpeed when it is switched on. Fails only with "Please enter a page URL." for a blank
// address; every other problem is in the report's `error`. The address, keyword, recipe and
// locale go to the audit as received.
tavro::rt::Task<std::expected<records::PageReport, std::string>> analyze_page(tavro_db::Database db,
                                                                              std::string url,
                                                                              std::string keyword,
                                                                              std::string recipe,
                                                                              std::string locale);

}  // namespace tavro_mox::reports
