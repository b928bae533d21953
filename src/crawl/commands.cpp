/*
 * Carries one user request from a typed seed to a stored row: the inputs are packed into a
 * CrawlRequest, the crawler answers with a CrawlOutcome, and its report and pages go together to
 * save_crawl, which the failure returns never reach.
 */
#include "crawl/commands.hpp"

#include <utility>

#include "crawl/store.hpp"
#include "tavro/text.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::crawl {

tavro::rt::Task<std::expected<records::CrawlRow, std::string>> crawl_site(
    Services services, std::int64_t project_id, std::string seed_url, std::string keyword,
    std::string recipe, std::string locale, std::int64_t max_pages) {
  using Failure = std::unexpected<std::string>;
  // Only the emptiness is tested; the seed itself goes on untrimmed.
  if (tavro::text::trim_unicode(seed_url).empty()) co_return Failure(std::string(kSeedRequired));
  // The user typed this address: its origin may be a private or local one, for this crawl.
  web::http::Trust trust = web::http::Trust::entered(seed_url);
  const std::uint64_t timeout = co_await services.timeout_seconds();

  CrawlRequest request;
  // Moved only here, because the blank test and the trust above still read the string.
  request.seed = std::move(seed_url);
  request.keyword = std::move(keyword);
  request.recipe = records::RecipeWord(recipe);
  request.locale = std::move(locale);
  // Passed on unchecked: run_crawl clamps it, so 0 becomes 1 page and 500 becomes 100.
  request.max_pages = max_pages;
  request.timeout_seconds = timeout;
  request.emit = services.emit;
  request.trust = std::move(trust);
  auto crawling =
      services.crawl ? services.crawl(std::move(request)) : run_crawl(std::move(request));
  CrawlOutcome outcome = co_await std::move(crawling);

  if (!outcome.report.error.empty()) co_return Failure(std::move(outcome.report.error));
  // Both conditions count: a crawl that finished uncancelled with zero pages goes on to be stored.
  if (outcome.report.cancelled && outcome.report.pages_crawled == 0) {
    co_return Failure(std::string(kStoppedEmpty));
  }
  co_return co_await save_crawl(std::move(services.db), project_id, std::move(outcome.report),
                                std::move(outcome.pages));
}

}  // namespace tavro_mox::crawl
