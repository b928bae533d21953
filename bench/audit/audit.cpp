// The page audit against a slow site. Every request of the loopback audit site of the test
// suites (the page, robots.txt, llms.txt, the share image, the outbound links, Wikidata and
// PageSpeed) is answered after the same delay (default 400 ms, or the first argument in
// milliseconds). Each round (default 3, or the second argument) audits the page, then times the
// page fetch alone and every follow-up of the audit alone (each site file, the share image,
// each outbound link, the entity verification, PageSpeed). Prints the audit's wall time beside
// the page fetch plus the slowest follow-up, and their ratio (the goal: at most 1.3), per round
// and as medians.
//
//   bench_audit [delay-ms] [rounds]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "audit/driver.hpp"
#include "audit/remote/pagespeed.hpp"
#include "audit/remote/resources.hpp"
#include "support/audit_site.hpp"
#include "support/test_server.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "web/http/client.hpp"
#include "web/http/text.hpp"

namespace audit = tavro_mox::audit;
namespace remote = tavro_mox::audit::remote;
namespace rt = tavro::rt;
namespace testing = tavro_mox::testing;
namespace web = tavro_mox::web;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The runtime as the application sets it up: its transfers each hold a thread of the pool for
// blocking work, so the pool's size (not the test suites' smaller one) bounds an audit's fetches.
rt::Runtime& app_runtime() {
  static rt::Runtime runtime;
  return runtime;
}

template <class T>
T run(rt::Task<T> task) {
  return rt::block_on(app_runtime(), std::move(task));
}

template <class T>
double timed(rt::Task<T> task) {
  const auto start = Clock::now();
  run(std::move(task));
  return ms_since(start);
}

// One GET read to its end, as the audit fetches the page and its site files.
rt::Task<bool> fetch(std::string url, std::string user_agent) {
  auto parsed = web::url::Url::parse(url);
  if (!parsed) co_return false;
  web::http::Request get = web::http::get(*parsed, 20);
  if (!user_agent.empty()) get.header("User-Agent", std::move(user_agent));
  auto response = co_await get.send();
  if (!response) co_return false;
  auto body = co_await web::http::read_text(*std::move(response));
  co_return body.has_value();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const auto delay = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 400);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);

  testing::AuditSite site;
  for (const char* path :
       {"/", "/robots.txt", "/llms.txt", "/og.png", "/ok", "/profile", "/gone", "/moved",
        "/wiki/Q4242", "/w/api.php", "/pagespeedonline/v5/runPagespeed"}) {
    auto answer = site.server.handler(path);
    site.server.route(path, [answer, delay](const testing::Seen& seen) {
      testing::Reply reply = answer(seen);
      reply.delay = delay;
      return reply;
    });
  }
  const std::string page = site.origin + "/?utm_source=mail";
  auto request = [&] {
    return audit::AuditRequest{.url = page,
                               .keyword = "hand-made widgets",
                               .timeout_seconds = 20,
                               .pagespeed = site.pagespeed(),
                               .resources = site.resources};
  };

  fmt::print("page audit, every answer after {} ms\n", delay.count());
  std::vector<double> walls, references, ratios;
  for (int round = 0; round < rounds; ++round) {
    remote::clear_caches();
    auto start = Clock::now();
    const tavro_mox::records::PageReport report = run(audit::analyze(request()));
    const double wall = ms_since(start);
    if (!report.error.empty()) {
      fmt::print("the audit failed: {}\n", report.error);
      return 1;
    }

    const double page_ms = timed(fetch(page, ""));
    std::vector<std::pair<std::string, double>> follow_ups;
    follow_ups.emplace_back("robots.txt", timed(fetch(site.origin + "/robots.txt", "")));
    follow_ups.emplace_back("llms.txt", timed(fetch(site.origin + "/llms.txt", "")));
    follow_ups.emplace_back("AI crawler view",
                            timed(fetch(page, std::string(web::site::kOaiSearchBotUserAgent))));
    follow_ups.emplace_back("og:image", timed(remote::check_image(report.social.og_image)));
    for (const std::string& link : report.outbound) {
      remote::clear_caches();
      follow_ups.emplace_back(link, timed(remote::check_link(link)));
    }
    remote::clear_caches();
    follow_ups.emplace_back("canonical", timed(remote::check_link(report.canonical)));
    remote::clear_caches();
    follow_ups.emplace_back(
        "entity", timed(remote::check_entity(report.entity, report.final_url, site.resources)));
    follow_ups.emplace_back("PageSpeed",
                            timed(remote::run_pagespeed(site.pagespeed(), report.final_url)));
    const auto slowest =
        *std::max_element(follow_ups.begin(), follow_ups.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; });
    const double reference = page_ms + slowest.second;
    fmt::print(
        "round {}: audit {:.0f} ms; page {:.0f} ms + slowest follow-up {:.0f} ms ({}) = {:.0f} "
        "ms; ratio {:.2f}\n",
        round + 1, wall, page_ms, slowest.second, slowest.first, reference, wall / reference);
    walls.push_back(wall);
    references.push_back(reference);
    ratios.push_back(wall / reference);
  }
  fmt::print(
      "median: audit {:.0f} ms, page + slowest follow-up {:.0f} ms, ratio {:.2f} (goal: at "
      "most 1.30)\n",
      median(walls), median(references), median(ratios));
  return 0;
}
