// A crawl of a real site: 100 linked pages of about 20 KB each (title, description, headings,
// paragraphs, links, a sitemap.xml and a robots.txt), served by nginx on 127.0.0.1 from a private
// prefix, crawled through the real HTTP client and page audit under the name "site.test".
//
//   1. The crawl as the application runs it (4 in flight, page starts 150 ms apart). Prints the
//      wall time against the politeness floor of 99 × 150 ms (goal: within 1.1× of it), the most
//      pages in flight and the shortest gap between two page starts, the CPU time per audited
//      page (goal: at most 5 ms) and the process's peak memory with the 100 reports held (goal:
//      under 100 MB).
//   2. The same crawl with no pause between page starts, against `wget --spider -r` over the
//      same site in the same run: both times and the ratio of the two speeds in pages per second
//      (goal: the crawl, auditing every page, at least 1/4 of wget's speed).
//
//   bench_crawl [pages]      (default 100; the crawl audits at most 100)
//
// Needs nginx and wget (scripts/setup installs both); contacts nothing but loopback.

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "crawl/crawler.hpp"
#include "support/nginx.hpp"
#include "tavro/rt/runtime.hpp"
#include "web/http/guard.hpp"

extern char** environ;

namespace crawl_bench {
namespace {

namespace rt = tavro::rt;
namespace crawl = tavro_mox::crawl;
namespace http = tavro_mox::web::http;
using Clock = std::chrono::steady_clock;
using tavro_mox::testing::NginxSite;

constexpr const char* kHost = "site.test";
constexpr const char* kWget = "/usr/bin/wget";
constexpr double kDelayMs = 150;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](timeval t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// What the progress events show of a crawl's pacing: page starts against finished pages.
class Pacing {
 public:
  void on(const tavro_mox::records::CrawlProgress& progress) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    if (progress.kind == "page") {
      if (started_ > 0) min_gap_ms_ = std::min(min_gap_ms_, ms_between(last_start_, now));
      last_start_ = now;
      ++started_;
      max_in_flight_ = std::max(max_in_flight_, started_ - done_);
    } else if (progress.kind == "done") {
      ++done_;
    }
  }
  int max_in_flight() const { return max_in_flight_; }
  double min_gap_ms() const { return started_ > 1 ? min_gap_ms_ : 0; }

 private:
  mutable std::mutex mu_;
  Clock::time_point last_start_{};
  int started_ = 0;
  int done_ = 0;
  int max_in_flight_ = 0;
  double min_gap_ms_ = 1e300;
};

rt::Task<void> no_pause(std::chrono::milliseconds) {
  co_return;
}

struct CrawlRun {
  crawl::CrawlOutcome outcome;
  double wall_ms = 0;
  double cpu_ms = 0;
  int ok_pages = 0;
  int max_in_flight = 0;
  double min_gap_ms = 0;
};

CrawlRun run_crawl(rt::Runtime& runtime, const std::string& seed, std::int64_t pages, bool pauses) {
  auto pacing = std::make_shared<Pacing>();
  crawl::CrawlRequest request;
  request.seed = seed;
  request.recipe = tavro_mox::records::AuditRecipe::audit;
  request.max_pages = pages;
  request.timeout_seconds = 10;
  request.emit = [pacing](const tavro_mox::records::CrawlProgress& p) { pacing->on(p); };
  if (!pauses) request.spacing.sleep = no_pause;

  CrawlRun run;
  const double cpu_before = cpu_ms();
  const auto start = Clock::now();
  run.outcome = rt::block_on(runtime, crawl::run_crawl(std::move(request)));
  run.wall_ms = ms_between(start, Clock::now());
  run.cpu_ms = cpu_ms() - cpu_before;
  run.ok_pages = static_cast<int>(std::count_if(run.outcome.pages.begin(), run.outcome.pages.end(),
                                                [](const auto& r) { return r.fetched_ok; }));
  run.max_in_flight = pacing->max_in_flight();
  run.min_gap_ms = pacing->min_gap_ms();
  return run;
}

// Runs `wget --spider -r` over the site, downloading into a private folder; its wall time, or a
// negative value when wget could not run or failed.
double run_wget(const NginxSite& site, const std::filesystem::path& folder) {
  const std::string dir = folder.string();
  std::array<std::string, 10> args{kWget, "--spider",       "-r", "-l",       "inf",
                                   "-nd", "--delete-after", "-q", "-P" + dir, site.url("/")};
  std::array<char*, args.size() + 1> argv{};
  for (std::size_t i = 0; i < args.size(); ++i) argv[i] = args[i].data();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int rc = ::posix_spawn(&pid, kWget, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const double ms = ms_between(start, Clock::now());
  // wget --spider answers 8 when any link it followed was broken; the site has none.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

const char* verdict(bool ok) {
  return ok ? "ok" : "MISSED";
}

int main_(int argc, char** argv) {
  const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  if (::access(kWget, X_OK) != 0) {
    fmt::print(stderr, "bench_crawl: {} is missing (scripts/setup installs wget)\n", kWget);
    return 1;
  }
  auto site = NginxSite::start();
  if (!site) {
    fmt::print(stderr, "bench_crawl: {}\n", site.error());
    return 1;
  }
  tavro_mox::testing::write_linked_site(site->root(), pages, site->url_on(kHost, ""));
  http::override_resolution(kHost, {asio::ip::address_v4::loopback()});
  const std::string seed = site->url_on(kHost, "/");
  http::stand_in_for_outside_service(seed);

  rt::Runtime runtime;
  const double rss_before = peak_rss_mb();
  fmt::print("site: {} pages of about 20 KB on nginx at 127.0.0.1:{} as {}\n\n", pages,
             site->port(), kHost);

  // 1. The crawl as shipped.
  const auto polite = run_crawl(runtime, seed, pages, true);
  const auto crawled = static_cast<int>(polite.outcome.pages.size());
  const double floor_ms = std::max(0, crawled - 1) * kDelayMs;
  const double per_page_cpu = crawled ? polite.cpu_ms / crawled : 0;
  const double rss = peak_rss_mb();
  fmt::print("crawl, 150 ms between page starts:\n");
  fmt::print("  pages audited          {} ({} fetched, {} in the report)\n", crawled,
             polite.ok_pages, polite.outcome.report.pages_crawled);
  fmt::print("  wall time              {:.0f} ms\n", polite.wall_ms);
  fmt::print("  politeness floor       {:.0f} ms ({} × 150 ms)\n", floor_ms,
             std::max(0, crawled - 1));
  fmt::print("  wall / floor           {:.3f}  (goal ≤ 1.100: {})\n",
             floor_ms > 0 ? polite.wall_ms / floor_ms : 0,
             verdict(floor_ms > 0 && polite.wall_ms <= 1.1 * floor_ms));
  fmt::print("  most pages in flight   {}  (bound 4: {})\n", polite.max_in_flight,
             verdict(polite.max_in_flight <= 4));
  fmt::print("  shortest start gap     {:.1f} ms  (bound 150 ms: {})\n", polite.min_gap_ms,
             verdict(polite.min_gap_ms >= kDelayMs - 1));
  fmt::print("  CPU per audited page   {:.2f} ms  (goal ≤ 5 ms: {})\n", per_page_cpu,
             verdict(per_page_cpu <= 5));
  fmt::print(
      "  peak memory            {:.1f} MB (before the crawl {:.1f} MB; goal < 100 MB: {})\n\n", rss,
      rss_before, verdict(rss < 100));

  // 2. No pauses, against wget on the same site.
  const auto fast = run_crawl(runtime, seed, pages, false);
  const auto fast_pages = static_cast<int>(fast.outcome.pages.size());
  const auto hits_before = site->hits().size();
  const double wget_ms = run_wget(*site, site->prefix() / "wget");
  // wget's requests are the log's lines after the crawls'; its pages the distinct HTML targets.
  const auto hits = site->hits();
  std::vector<std::string> wget_targets;
  for (auto it = hits.begin() + static_cast<std::ptrdiff_t>(hits_before); it != hits.end(); ++it) {
    if (it->target == "/" || it->target.ends_with(".html")) wget_targets.push_back(it->target);
  }
  const auto wget_requests = hits.size() - hits_before;
  std::sort(wget_targets.begin(), wget_targets.end());
  wget_targets.erase(std::unique(wget_targets.begin(), wget_targets.end()), wget_targets.end());
  const auto wget_pages = wget_targets.size();
  fmt::print("crawl without pauses against wget --spider -r:\n");
  fmt::print(
      "  crawl                  {} pages in {:.0f} ms ({:.1f} pages/s, {} in flight at most)\n",
      fast_pages, fast.wall_ms, fast_pages / (fast.wall_ms / 1000), fast.max_in_flight);
  fmt::print("  CPU per audited page   {:.2f} ms (caches warm)\n",
             fast_pages ? fast.cpu_ms / fast_pages : 0);
  if (wget_ms < 0) {
    fmt::print("  wget                   failed\n");
    return 1;
  }
  const double crawl_speed = fast_pages / (fast.wall_ms / 1000);
  const double wget_speed = static_cast<double>(wget_pages) / (wget_ms / 1000);
  fmt::print("  wget                   {} pages in {:.0f} ms ({:.1f} pages/s, {} requests)\n",
             wget_pages, wget_ms, wget_speed, wget_requests);
  fmt::print("  crawl speed / wget's   {:.3f}  (goal ≥ 0.250: {})\n", crawl_speed / wget_speed,
             verdict(crawl_speed / wget_speed >= 0.25));
  return crawled == pages && polite.ok_pages == crawled && fast.ok_pages == fast_pages ? 0 : 1;
}

}  // namespace
}  // namespace crawl_bench

int main(int argc, char** argv) {
  return crawl_bench::main_(argc, argv);
}
