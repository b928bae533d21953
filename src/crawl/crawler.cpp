#include "crawl/crawler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crawl/site_report.hpp"
#include "crawl/sitemaps.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "web/http/guard.hpp"
#include "web/site/robots.hpp"

namespace tavro_mox::crawl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDefaultDelayMs = 150;
constexpr std::uint64_t kPauseStepMs = 100;
constexpr std::size_t kWidth = 4;
// The distinct addresses one crawl keeps track of at most: pages bring their links whatever the
// page limit, and a site's own pages could otherwise hand it any number.
constexpr std::size_t kKnownCap = 10'000;

// The process-wide crawl flags. Every crawl takes the next generation; the cancel command marks
// the newest one. `g_running` counts the crawls in progress, so that one crawl ending while
// another runs does not make the other uncancellable.
std::atomic<std::uint64_t> g_generation{0};
std::atomic<std::int64_t> g_running{0};
std::atomic<std::uint64_t> g_cancelled_generation{0};

// The hook of each running crawl that aborts its page tasks, by generation. Called by the cancel
// command under the mutex; a crawl removes its hook before its page tasks go away.
std::mutex g_hooks_mu;
std::map<std::uint64_t, std::function<void()>> g_abort_hooks;

bool is_cancelled(std::uint64_t generation) {
  return g_cancelled_generation.load(std::memory_order_acquire) == generation;
}

// Counts the crawl as running for as long as it exists, whichever way it ends (returned, or
// dropped unfinished because its caller was cancelled).
class RunningMark {
 public:
  RunningMark() { g_running.fetch_add(1, std::memory_order_release); }
  ~RunningMark() { g_running.fetch_sub(1, std::memory_order_release); }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
};

// Registers the hook that lets a cancel abort this crawl's page tasks at once.
class AbortHook {
 public:
  AbortHook(std::uint64_t generation, std::function<void()> hook) : generation_(generation) {
    std::lock_guard lock(g_hooks_mu);
    g_abort_hooks[generation_] = std::move(hook);
  }
  ~AbortHook() {
    std::lock_guard lock(g_hooks_mu);
    g_abort_hooks.erase(generation_);
  }
  AbortHook(const AbortHook&) = delete;
  AbortHook& operator=(const AbortHook&) = delete;

 private:
  std::uint64_t generation_;
};

std::int64_t clamp_pages(std::int64_t max_pages) {
  return std::clamp<std::int64_t>(max_pages, 1, kMaxPages);
}

std::int64_t elapsed_ms(Clock::time_point start) {
  const auto since = Clock::now() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// One step of a pause: the request's sleeper, else the runtime's timer.
rt::Task<void> pause_step(const Spacing& spacing, std::chrono::milliseconds step) {
  if (spacing.sleep) return spacing.sleep(step);
  return rt::sleep(step);
}

}  // namespace

void emit_progress(const Emit& emit, records::CrawlProgressKind kind, std::string_view url,
                   std::int64_t done, std::int64_t total, std::int64_t score,
                   std::int64_t status_code, std::int64_t discovered) {
  if (!emit) return;
  const records::CrawlProgress progress{kind,  std::string(url), done,      total,
                                        score, status_code,      discovered};
  try {
    emit(progress);
  } catch (const std::exception&) {
    // A sink that cannot take the event does not stop the crawl.
  }
}

bool request_cancel() {
  if (g_running.load(std::memory_order_acquire) <= 0) return false;
  const std::uint64_t newest = g_generation.load(std::memory_order_acquire);
  g_cancelled_generation.store(newest, std::memory_order_release);
  std::lock_guard lock(g_hooks_mu);
  if (auto hook = g_abort_hooks.find(newest); hook != g_abort_hooks.end()) hook->second();
  return true;
}

bool crawl_running() {
  return g_running.load(std::memory_order_acquire) > 0;
}

rt::Task<audit::AuditOutcome> page_task(std::string url, std::string keyword,
                                        records::RecipeWord recipe, std::string locale,
                                        web::site::SiteFiles files, std::uint64_t timeout_seconds,
                                        audit::remote::ResourceConfig resources,
                                        web::http::Trust trust) {
  audit::AuditRequest request;
  request.url = std::move(url);
  request.keyword = std::move(keyword);
  request.recipe = std::move(recipe);
  request.locale = std::move(locale);
  request.timeout_seconds = timeout_seconds;
  request.resources = std::move(resources);
  request.site_files = std::move(files);
  request.trust = std::move(trust);
  co_return co_await audit::analyze_url(std::move(request));
}

rt::Task<CrawlOutcome> run_crawl(CrawlRequest request) {
  const auto start = Clock::now();
  const std::uint64_t generation = g_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  const RunningMark running_mark;
  const std::int64_t max_pages = clamp_pages(request.max_pages);
  const auto max = static_cast<std::size_t>(max_pages);
  const Emit& emit = request.emit;

  const std::string seed_text = web::http::ensure_scheme(request.seed);
  CrawlOutcome outcome;
  outcome.report.seed = seed_text;
  outcome.report.grade = records::Grade::F;

  auto parsed_seed = web::http::parse_absolute(seed_text);
  if (!parsed_seed) {
    outcome.report.error = fmt::format("Invalid seed URL: {}", parsed_seed.error());
    co_return outcome;
  }
  const web::url::Url seed = *std::move(parsed_seed);
  // Where the crawl follows links: the seed's host and port, moved (host and port together) once
  // when the first finished page ended on another host. A link to another port of that host is
  // out of scope (same_port): another origin, whose robots.txt this crawl never reads.
  std::string current_host = seed.hostname();
  web::url::Url current = seed;

  emit_progress(emit, records::CrawlProgressKind::status, "Discovering URLs from sitemap\u2026", 0,
                0, 0);
  std::deque<std::string> queue{seed_text};
  std::unordered_set<std::string> seen;
  // The visit keys of every address found, queued or taken: each counts once, so the queue
  // holds no repeat and the limit stops only the audits, never the finding.
  std::unordered_set<std::string> known{visit_key(seed_text)};
  // Each queued address's link depth by visit key: the start and the sitemap's pages are 0, a
  // link is one more than the page it was found on; found again by a shorter way, the shorter.
  std::unordered_map<std::string, std::int64_t> depth_of{{visit_key(seed_text), 0}};
  auto note_depth = [&depth_of](const std::string& url, std::int64_t depth) {
    auto [slot, added] = depth_of.try_emplace(visit_key(url), depth);
    if (!added) slot->second = std::min(slot->second, depth);
  };
  // Queues an address found at `depth` unless it is known already.
  auto enqueue = [&](std::string url, std::int64_t depth) {
    std::string key = visit_key(url);
    if (known.contains(key)) {
      note_depth(url, depth);
      return;
    }
    if (known.size() >= kKnownCap) return;
    known.insert(std::move(key));
    note_depth(url, depth);
    queue.push_back(std::move(url));
  };
  auto from_sitemaps =
      co_await discover_urls(seed, url_cap(max_pages), request.timeout_seconds, request.trust);
  for (std::string& url : from_sitemaps) enqueue(std::move(url), 0);
  auto discovered = [&known] { return static_cast<std::int64_t>(known.size()); };

  const web::http::TimeLimit limit(request.timeout_seconds);
  const web::site::SiteFiles files =
      co_await web::site::fetch_site_files(limit, seed, request.trust);
  std::vector<web::site::RobotsGroup> groups;
  if (files.robots) groups = web::site::clone_groups(files.robots->groups);

  std::vector<records::PageReport> pages;
  std::vector<std::int64_t> depths;  // of `pages`, in their order
  std::vector<records::CrawlRedirect> redirects;
  // The visit keys of the finished pages' final URLs: two addresses that end on one page (one
  // redirecting to the other) give one page of the crawl.
  std::unordered_set<std::string> finished;
  auto ex = co_await asio::this_coro::executor;
  rt::JoinSet<audit::AuditOutcome> running;
  // What the progress counts against: the pages this crawl has found so far and may still
  // audit (finished, in flight, and the distinct queued URLs not yet seen), within max_pages.
  // It grows as pages bring links and, once nothing is left, equals the pages finished.
  // The queued addresses not taken yet (one a final address reached meanwhile is taken).
  auto pending = [&] {
    return static_cast<std::size_t>(std::ranges::count_if(
        queue, [&seen](const std::string& url) { return !seen.contains(visit_key(url)); }));
  };
  auto total = [&] {
    const std::size_t wanted = pages.size() + running.size() + pending();
    return static_cast<std::int64_t>(std::min(wanted, max));
  };

  emit_progress(emit, records::CrawlProgressKind::status,
                fmt::format("Found {} URLs to start", queue.size()), 0, total(), 0, 0,
                discovered());

  std::size_t width = kWidth;
  std::uint64_t delay_ms = kDefaultDelayMs;
  if (const web::site::RobotsGroup* group = web::site::group_for(groups, kAgent)) {
    if (group->crawl_delay_ms) {
      width = 1;
      delay_ms = *group->crawl_delay_ms;
    }
  }

  std::int64_t robots_skipped = 0;
  bool cancelled = false;
  // Declared after the set: gone before the set is, so a cancel never reaches a dead set.
  const AbortHook abort_hook(generation, [&running] { running.abort_all(); });

  while (true) {
    if (is_cancelled(generation)) {
      running.abort_all();
      while (co_await running.join_next()) {
        // Outputs of a stopped crawl are thrown away, finished or not.
      }
      cancelled = true;
      break;
    }

    while (running.size() < width && running.size() + pages.size() < max
           && !is_cancelled(generation) && !queue.empty()) {
      std::string url = std::move(queue.front());
      queue.pop_front();
      if (!seen.insert(visit_key(url)).second) continue;
      if (url != seed_text) {
        const auto parsed = web::url::Url::parse(url);
        const std::string path = parsed ? web::http::path_and_query(*parsed) : std::string();
        if (web::site::is_disallowed(groups, kAgent, path)) {
          ++robots_skipped;
          continue;
        }
      }
      auto task = page_task(url, request.keyword, request.recipe, request.locale, files.clone(),
                            request.timeout_seconds, request.resources, request.trust);
      running.spawn(ex, std::move(task));
      emit_progress(emit, records::CrawlProgressKind::page, url,
                    static_cast<std::int64_t>(pages.size()), total(), 0, 0, discovered());

      // Page starts stay `delay_ms` apart; a cancel ends the pause at its next step.
      std::uint64_t remaining = delay_ms;
      while (remaining > 0 && !is_cancelled(generation)) {
        const std::uint64_t step = std::min(remaining, kPauseStepMs);
        co_await pause_step(request.spacing, std::chrono::milliseconds(step));
        remaining -= step;
      }
    }

    // A task started just as a cancel came in was not in the set the cancel aborted.
    if (is_cancelled(generation)) running.abort_all();
    auto next = co_await running.join_next();
    if (!next) break;
    if (!next->has_value()) continue;  // aborted or failed: no page, no event
    audit::AuditOutcome outcome_of_page = std::move(**next);
    records::PageReport& report = outcome_of_page.report;

    // An address that redirected is a row of its own, whether or not its target is new.
    if (outcome_of_page.redirect_status >= 300 && outcome_of_page.redirect_status < 400) {
      redirects.push_back({report.url, outcome_of_page.redirect_status, report.final_url});
    }
    std::string final_key = visit_key(report.final_url);
    seen.insert(final_key);
    known.insert(final_key);
    // A page that ended where a finished one did (a redirect to it, or it redirected to both):
    // the page is in the crawl already, with its report and its links.
    if (!finished.insert(std::move(final_key)).second) continue;

    bool moved = false;
    if (pages.empty()) {
      const auto final_url = web::url::Url::parse(report.final_url);
      if (final_url && !final_url->hostname().empty() && final_url->hostname() != current_host) {
        current_host = final_url->hostname();
        current = *final_url;
        moved = true;
      }
    }
    const std::int64_t score = report.score;
    const std::int64_t status_code = report.status_code;
    std::string final_url = report.final_url;
    const auto asked = depth_of.find(visit_key(report.url));
    const std::int64_t depth = asked == depth_of.end() ? 0 : asked->second;
    pages.push_back(std::move(report));
    depths.push_back(depth);

    for (std::string& link : outcome_of_page.links) {
      const auto parsed = web::url::Url::parse(link);
      if (!parsed || parsed->hostname().empty() || parsed->hostname() != current_host
          || !same_port(*parsed, current))
        continue;
      enqueue(std::move(link), depth + 1);
    }
    // Sent once the page's links are queued, so that their totals count what the page found.
    if (moved) {
      emit_progress(emit, records::CrawlProgressKind::status,
                    fmt::format("Following redirect to {}", current_host), 0, total(), 0, 0,
                    discovered());
    }
    emit_progress(emit, records::CrawlProgressKind::done, final_url,
                  static_cast<std::int64_t>(pages.size()), total(), score, status_code,
                  discovered());
  }

  // What the limit kept from being audited: the addresses still queued that robots.txt allows.
  std::int64_t left_by_limit = 0;
  if (!cancelled) {
    for (const std::string& url : queue) {
      if (seen.contains(visit_key(url))) continue;
      const auto parsed = web::url::Url::parse(url);
      const std::string path = parsed ? web::http::path_and_query(*parsed) : std::string();
      if (!web::site::is_disallowed(groups, kAgent, path)) ++left_by_limit;
    }
  }
  outcome.report = assemble_report(std::move(outcome.report), pages,
                                   {.robots_skipped = robots_skipped,
                                    .cancelled = cancelled,
                                    .elapsed_ms = elapsed_ms(start),
                                    .depths = std::move(depths),
                                    .redirects = std::move(redirects),
                                    .discovered = discovered(),
                                    .left_by_limit = left_by_limit});
  outcome.pages = std::move(pages);
  outcome.cancelled = cancelled;
  emit_progress(emit, records::CrawlProgressKind::status,
                cancelled ? "Crawl stopped" : "Crawl complete", outcome.report.pages_crawled,
                outcome.report.pages_crawled, outcome.report.avg_score, 0,
                outcome.report.discovered);
  co_return outcome;
}

}  // namespace tavro_mox::crawl
