/*
 * Runs an audit of one typed address and, for the saving command, hands the finished report to
 * `insert_report`. A blank address stops the work before the settings are read or anything is
 * stored. Otherwise the settings are awaited first, because the time-out and PageSpeed choice go
 * into the request that `audit::analyze` takes over.
 */
#include "reports/page_audit.hpp"

#include <algorithm>
#include <utility>

#include "audit/driver.hpp"
#include "reports/history.hpp"
#include "tavro/text.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::reports {

// Taking the maximum before the cast keeps a negative setting from wrapping to a huge unsigned
// time-out: -1 and 0 give 3, 30 stays 30.
std::uint64_t timeout_from_setting(std::int64_t request_timeout) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(request_timeout, 3));
}

tavro::rt::Task<std::expected<records::PageReport, std::string>> analyze_page(
    AuditServices services, std::string url, std::string keyword, std::string recipe,
    std::string locale) {
  if (tavro::text::trim_unicode(url).empty()) co_return std::unexpected(std::string(kUrlRequired));
  // The user typed this address: its origin may be a private or local one, for this audit.
  web::http::Trust trust = web::http::Trust::entered(url);
  // `trust` is already built here because it reads `url`, which the request below moves from.
  const AuditSettings s = co_await services.settings();
  audit::AuditRequest request{.url = std::move(url),
                              .keyword = std::move(keyword),
                              .recipe = records::RecipeWord(recipe),
                              .locale = std::move(locale),
                              .timeout_seconds = timeout_from_setting(s.request_timeout),
                              .trust = std::move(trust)};
  if (s.pagespeed_enabled) {
    request.pagespeed = audit::remote::PageSpeedConfig{};
    request.pagespeed->key = s.pagespeed_api_key;
    request.pagespeed->strategy = s.pagespeed_strategy;
  }
  // The audit is named before it is awaited (the co_await rule of tavro/rt/blocking.hpp).
  auto audit = audit::analyze(std::move(request));
  records::PageReport report = co_await std::move(audit);
  co_return report;
}

tavro::rt::Task<std::expected<records::ReportRow, std::string>> analyze_and_save(
    AuditServices services, std::int64_t project_id, std::string url, std::string keyword,
    std::string recipe, std::string locale) {
  tavro_db::Database db = services.db;
  // `keyword` and `recipe` are copied since the insert needs them again; `db` was copied out
  // before `services` is moved away.
  auto audit =
      analyze_page(std::move(services), std::move(url), keyword, recipe, std::move(locale));
  auto report = co_await std::move(audit);
  // Only a blank address ends here, without a row; a failed fetch arrives as a report and is
  // stored.
  if (!report) co_return std::unexpected(std::move(report.error()));
  co_return co_await insert_report(std::move(db), project_id, std::move(keyword),
                                   records::RecipeWord(recipe), std::move(*report));
}

}  // namespace tavro_mox::reports
