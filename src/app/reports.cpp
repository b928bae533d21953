#include "app/reports.hpp"

#include <utility>

#include "app/settings.hpp"
#include "audit/driver.hpp"
#include "tavro/text.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::reports {

std::uint64_t timeout_from_setting(std::int64_t request_timeout) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(request_timeout, 3));
}

tavro::rt::Task<std::expected<records::PageReport, std::string>> analyze_page(tavro_db::Database db,
                                                                              std::string url,
                                                                              std::string keyword,
                                                                              std::string recipe,
                                                                              std::string locale) {
  if (tavro::text::trim_unicode(url).empty()) co_return std::unexpected(std::string(kUrlRequired));
  // The user typed this address: its host may be a private or local one.
  web::http::trust_entered_host(url);
  const settings::Settings s = co_await settings::load(std::move(db));
  std::optional<audit::PageSpeedConfig> pagespeed;
  if (s.pagespeed_enabled) {
    pagespeed = audit::PageSpeedConfig{};
    pagespeed->key = s.pagespeed_api_key;
    pagespeed->strategy = s.pagespeed_strategy;
  }
  // The audit is named before it is awaited: its defaulted last argument is a braced temporary,
  // which g++ 12 destroys twice inside a co_await expression.
  const audit::remote::ResourceConfig services;
  auto audit =
      audit::analyze(std::move(url), std::move(keyword), std::move(recipe), std::move(locale),
                     timeout_from_setting(s.request_timeout), std::move(pagespeed), services);
  records::PageReport report = co_await std::move(audit);
  co_return report;
}

}  // namespace tavro_mox::reports
