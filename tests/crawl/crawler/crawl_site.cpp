/*
 * Runs the loopback site and records what a crawl of it does. The constructor prepares both host
 * names before any request, page and robots then add routes to the server, and request builds a
 * crawl whose event sink and sleeper both write to the one shared log. That sharing is what puts
 * events and pauses in a single order in the trail. The log locks on each access, so crawl and
 * test may use it from different threads.
 */
#include "crawl_site.hpp"

#include <fmt/format.h>

#include "audit/remote/resources.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::testing {

namespace {

// The co_return makes this a coroutine that finishes without waiting, so a pause costs no real
// time.
tavro::rt::Task<void> no_wait() {
  co_return;
}

}  // namespace

// Both lists grow under one lock, so they agree on the order of events. For a status event the url
// field carries the message.
void CrawlLog::event(const records::CrawlProgress& progress) {
  std::lock_guard lock(mu_);
  events_.push_back(progress);
  trail_.push_back(std::string(progress.kind.word()) + " " + progress.url);
}

void CrawlLog::slept(std::chrono::milliseconds step) {
  std::lock_guard lock(mu_);
  trail_.push_back(fmt::format("sleep {}", step.count()));
}

std::vector<records::CrawlProgress> CrawlLog::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> CrawlLog::trail() const {
  std::lock_guard lock(mu_);
  return trail_;
}

// Takes no lock itself: events() locks and returns a copy, and locking the non-recursive mutex
// here as well would deadlock.
std::vector<records::CrawlProgress> CrawlLog::of_kind(std::string_view kind) const {
  std::vector<records::CrawlProgress> out;
  for (auto& e : events()) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

CrawlSite::CrawlSite() {
  audit::remote::clear_caches();
  for (const char* host : {"site.test", "www.site.test"}) {
    map_to_loopback(host);
    web::http::stand_in_for_outside_service(fmt::format("http://{}/", host));
  }
}

// The strings are inserted as they are, without HTML escaping, so callers pass plain text. An
// empty description leaves the meta tag out instead of writing an empty one.
std::string CrawlSite::html(std::string_view title, const std::vector<std::string>& links,
                            std::string_view description) {
  std::string body = fmt::format("<!doctype html><html lang=\"en\"><head><title>{}</title>", title);
  if (!description.empty()) {
    body += fmt::format("<meta name=\"description\" content=\"{}\">", description);
  }
  body += fmt::format("</head><body><h1>{}</h1><p>Some words about {}.</p>", title, title);
  for (const std::string& link : links) body += fmt::format("<a href=\"{}\">more</a> ", link);
  body += "</body></html>";
  return body;
}

void CrawlSite::page(std::string path, std::string title, std::vector<std::string> links,
                     std::string description) {
  server.route(std::move(path), Reply{.headers = {{"content-type", "text/html; charset=utf-8"}},
                                      .body = html(title, links, description)});
}

void CrawlSite::robots(std::string text) {
  server.route("/robots.txt",
               Reply{.headers = {{"content-type", "text/plain"}}, .body = std::move(text)});
}

std::string CrawlSite::url(std::string_view path) const {
  return server.url_on("site.test", path);
}

std::string CrawlSite::www(std::string_view path) const {
  return server.url_on("www.site.test", path);
}

crawl::CrawlRequest CrawlSite::request(std::string seed, std::int64_t max_pages) {
  crawl::CrawlRequest request;
  request.seed = std::move(seed);
  request.recipe = records::AuditRecipe::audit;
  request.max_pages = max_pages;
  request.timeout_seconds = 5;
  // The lambda holds its own shared pointer, so the log outlives the site if need be. A test that
  // swaps the log must do so before calling request.
  request.emit = [log = log](const records::CrawlProgress& p) { log->event(p); };
  // The step is recorded when the crawl asks for the pause, before the finished task is returned.
  request.spacing.sleep = [log = log](std::chrono::milliseconds step) {
    log->slept(step);
    return no_wait();
  };
  // Wikidata and Wikipedia where nothing listens, should a page name an organisation.
  const std::uint16_t closed = closed_port();
  request.resources.entity.wikidata_base = fmt::format("http://127.0.0.1:{}/w/api.php", closed);
  request.resources.entity.wikipedia_base = fmt::format("http://127.0.0.1:{}/w/api.php", closed);
  return request;
}

}  // namespace tavro_mox::testing
