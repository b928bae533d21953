/*
 * Gathers what a site tells crawlers by running three independent fetches at once and merging
 * their results. Each fetch returns a whole `SiteFiles` with just its own fields set, so results
 * can be merged in whatever order they finish. Failures are not reported as errors: they show as
 * absent fields, unset flags or a failed outcome. The crawler's answer is also classified from its
 * status, one header and the start of its body.
 */
#include "web/site/files.hpp"

#include <array>
#include <asio/this_coro.hpp>

#include "tavro/rt/join_set.hpp"
#include "tavro/text.hpp"
#include "web/http/encoding.hpp"
#include "web/http/status.hpp"
#include "web/http/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::web::site {
namespace {

using tavro::text::ascii_lower;
using tavro::text::trim_unicode_start;

// Must stay lower case, because they are searched for in a lower-cased body.
constexpr std::array<std::string_view, 6> kChallengeMarkers{
    "just a moment",        "cf-chl",
    "challenge-platform",   "checking your browser",
    "verify you are human", "attention required"};

// The robots.txt part: `robots` and `has_robots_txt`.
rt::Task<SiteFiles> fetch_robots(web::http::TimeLimit limit, web::url::Url page_url,
                                 web::http::Trust trust) {
  SiteFiles files;
  // The leading slash resolves against the root of the page's origin, so a page at /shop/item?x=1
  // still asks for /robots.txt.
  auto robots_url = web::url::Url::parse("/robots.txt", &page_url);
  if (!robots_url) co_return files;
  auto request = web::http::get(*robots_url, limit);
  request.trust(trust);
  auto response = co_await request.send();
  if (!response) co_return files;
  const std::uint16_t status = response->status();
  // A 404 means there are no rules, which differs from not knowing them: `robots` is set but
  // empty. Other statuses outside 2xx, such as 500, leave it absent. A 2xx answer sets the flag
  // before the body is read, so an unreadable body still counts as an existing file.
  if (status == 404) {
    files.robots = web::site::RobotsTxt{};
  } else if (web::http::is_success(status)) {
    files.has_robots_txt = true;
    auto text = co_await web::http::read_text(std::move(*response));
    if (text) files.robots = web::site::parse_robots_txt(*text);
  }
  co_return files;
}

// The llms.txt part: `llms` and `has_llms_txt`.
rt::Task<SiteFiles> fetch_llms(web::http::TimeLimit limit, web::url::Url page_url,
                               web::http::Trust trust) {
  SiteFiles files;
  auto llms_url = web::url::Url::parse("/llms.txt", &page_url);
  if (!llms_url) co_return files;
  auto request = web::http::get(*llms_url, limit);
  request.trust(trust);
  auto response = co_await request.send();
  if (!response || !web::http::is_success(response->status())) co_return files;
  auto text = co_await web::http::read_text(std::move(*response));
  // A 2xx answer whose text cannot be read sets the flag without content. Text that opens with "<"
  // after white space is taken for an HTML page served in place of the file, and leaves both
  // fields unset.
  if (!text) {
    files.has_llms_txt = true;
  } else if (!trim_unicode_start(*text).starts_with("<")) {
    files.llms = parse_llms_txt(*text);
    files.has_llms_txt = true;
  }
  co_return files;
}

// The AI crawler's part: `ai_view`, the page as OAI-SearchBot gets it.
rt::Task<SiteFiles> fetch_ai_view(web::http::TimeLimit limit, web::url::Url page_url,
                                  web::http::Trust trust) {
  AiCrawlerView view{.url = page_url.href(), .bot = "OAI-SearchBot"};
  auto request = web::http::get(page_url, limit);
  request.header("User-Agent", std::string(kOaiSearchBotUserAgent))
      .body_limit(kAiViewBytes)
      .trust(trust);
  auto response = co_await request.send();
  if (!response) {
    view.status = 0;
    view.outcome = AiFetchOutcome::failed;
  } else {
    view.status = response->status();
    const bool cf_mitigated = response->header("cf-mitigated").has_value();
    std::string body;
    // The size is checked only between pieces, so the last one may overshoot: 16,000 bytes plus a
    // piece of 1,000 would make 17,000, which the resize below cuts to 16,384.
    while (body.size() < kAiViewBytes) {
      auto piece = co_await response->chunk();
      if (!piece || !*piece) break;  // a transfer error simply ends the reading
      body.append(**piece);
    }
    if (body.size() > kAiViewBytes) body.resize(kAiViewBytes);
    view.outcome = classify_ai_answer(view.status, cf_mitigated, body);
  }
  SiteFiles files;
  files.ai_view = std::move(view);
  co_return files;
}

// Takes over what one part fetched; the parts fill disjoint fields.
void merge_part(SiteFiles& files, SiteFiles& part) {
  // Only a present value is moved over, so a part that lacks a field cannot erase what another
  // part delivered. The flags are combined with "or" for the same reason.
  if (part.robots) files.robots = std::move(part.robots);
  if (part.llms) files.llms = std::move(part.llms);
  if (part.ai_view) files.ai_view = std::move(part.ai_view);
  files.has_robots_txt = files.has_robots_txt || part.has_robots_txt;
  files.has_llms_txt = files.has_llms_txt || part.has_llms_txt;
}

}  // namespace

AiFetchOutcome classify_ai_answer(std::uint16_t status, bool cf_mitigated,
                                  std::string_view body_start) {
  // Cutting at a byte count can split a UTF-8 character, hence the lossy conversion before the
  // search.
  const std::string lower =
      ascii_lower(tavro::text::utf8_lossy(body_start.substr(0, kAiViewBytes)));
  bool challenged = cf_mitigated;
  for (auto marker : kChallengeMarkers) {
    if (lower.find(marker) != std::string::npos) challenged = true;
  }
  // Challenge signs outrank the status: a 403 with "cf-chl" in its body is challenged, not
  // blocked, and a 200 can be challenged too. Statuses not listed below, such as 404 or 500, give
  // ok.
  if (challenged) return AiFetchOutcome::challenged;
  if (status == 401 || status == 403 || status == 451) return AiFetchOutcome::blocked;
  if (status == 429 || status == 503) return AiFetchOutcome::limited;
  return AiFetchOutcome::ok;
}

rt::Task<SiteFiles> fetch_site_files(web::http::TimeLimit limit, web::url::Url page_url,
                                     web::http::Trust trust) {
  // The three requests do not depend on each other: they run side by side, each filling its own
  // part, and leaving this call (an abort, say) stops those still running.
  auto ex = co_await asio::this_coro::executor;
  rt::JoinSet<SiteFiles> parts;
  // Each task receives its own copy of the URL, so none depends on this call's parameter.
  parts.spawn(ex, fetch_robots(limit, page_url, trust));
  parts.spawn(ex, fetch_llms(limit, page_url, trust));
  parts.spawn(ex, fetch_ai_view(limit, page_url, trust));
  SiteFiles files;
  while (true) {
    auto next = co_await parts.join_next();
    if (!next) break;
    // A task that ended without a value is skipped, leaving its fields at their defaults.
    if (next->has_value()) merge_part(files, **next);
  }
  co_return files;
}

}  // namespace tavro_mox::web::site
