// What `check` prints and what a stored report holds, compared byte for byte with the outputs
// kept beside this suite: the analyser over every fixture page of the suites, and the whole
// audit of the loopback site. A change that is meant to alter no output (a move, a new type, a
// faster path) must leave these files as they are.
//
// TAVRO_GOLDEN_UPDATE=1 writes the files anew instead of comparing; look at the diff before you
// commit it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audit/analyzer.hpp"
#include "audit/driver.hpp"
#include "audit/score.hpp"
#include "cli/check.hpp"
#include "fixture.hpp"
#include "page/dates.hpp"
#include "test_server.hpp"
#include "web/http/guard.hpp"
#include "web/url/percent.hpp"

namespace tavro_mox {
namespace {

using nlohmann::json;
using testing::Reply;
using testing::Seen;

// The day the golden files were made: the pages' dates are judged against it, so that the
// outputs stay what they were as time passes.
const std::int64_t kGoldenDay = page::days_from_civil(2026, 12, 15);

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The three outputs of one report: `check --json` with budgets, `check`'s text, the stored JSON.
// Timing is the one field that differs from run to run.
std::string outputs(records::PageReport report) {
  report.elapsed_ms = 0;
  auto options = cli::parse_check_args({report.url, "--budget", "80", "--budget-geo", "70",
                                        "--budget-performance", "50", "--budget-meta", "90"});
  EXPECT_TRUE(options.has_value());
  const auto budgets = cli::evaluate_budgets(report, *options);
  return cli::check_json(report, budgets).dump(2) + "\n----\n" + cli::print_text(report, budgets)
         + "\n----\n" + report.to_json() + "\n";
}

void compare_with_golden(const std::string& name, const std::string& actual) {
  const std::string path = name + ".golden";
  if (const char* update = std::getenv("TAVRO_GOLDEN_UPDATE"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  const std::string expected = testing::read_file(path);
  EXPECT_EQ(actual, expected) << "the outputs for " << name << " changed";
}

// Every HTML page the suites use as a fixture, analysed as if fetched from one address.
TEST(Golden, AnalyserOutputsOfEveryFixturePageStayTheSame) {
  const std::vector<std::pair<std::string, std::string>> pages{
      {"analyze_article", "../analyze/article.html"},
      {"extract_article", "../extract/article.html"},
      {"extract_frameset", "../extract/frameset.html"},
      {"extract_two_mains", "../extract/two_mains.html"},
      {"audit_site", "../audit/site.html"},
  };
  for (const auto& [name, file] : pages) {
    SCOPED_TRACE(name);
    records::PageReport report = audit::failed_report("https://example.com/guide/widgets");
    report.status_code = 200;
    report.fetched_ok = true;
    report.keyword = "hand-made widgets";
    std::vector<std::string> links;
    const auto page = web::url::Url::parse(report.url);
    ASSERT_TRUE(page.has_value());
    const web::site::SiteFiles files;
    audit::analyze_html(report, testing::read_file(file),
                        {.address = *page,
                         .keyword = report.keyword,
                         .last_modified = "Mon, 30 Nov 2026 08:00:00 GMT",
                         .files = files,
                         .today = kGoldenDay},
                        links);
    audit::score_report(report, "audit");
    report.links = audit::first_distinct(links, audit::kReportLinks);
    compare_with_golden(name, outputs(std::move(report)));
  }
}

// The loopback site of the audit suite, fetched and audited as a whole: site files, outbound
// links, the share image, the canonical, Wikidata and PageSpeed.
TEST(Golden, WholeAuditOfTheLoopbackSiteStaysTheSame) {
  testing::TestServer server;
  audit::remote::clear_caches();
  for (const char* host : {"site.test", "other.test", "wd.test", "psi.test", "www.wikidata.org"}) {
    testing::map_to_loopback(host);
    web::http::trust_entered_host(fmt::format("http://{}/", host));
  }
  const std::string port = std::to_string(server.port());
  const std::string origin = "http://site.test:" + port;
  std::string page = testing::read_file("../audit/site.html");
  page = replace_all(page, "{origin}", origin);
  page = replace_all(page, "{other}", "http://other.test:" + port);
  page = replace_all(page, "https://www.wikidata.org/", "http://www.wikidata.org:" + port + "/");
  server.route("/", Reply{.headers = {{"content-type", "text/html; charset=utf-8"},
                                      {"last-modified", "Mon, 30 Nov 2026 08:00:00 GMT"}},
                          .body = page});
  server.route("/robots.txt",
               Reply{.headers = {{"content-type", "text/plain"}},
                     .body = "User-agent: *\nAllow: /\n\nUser-agent: GPTBot\nDisallow: /\n"});
  server.route("/llms.txt", Reply{.headers = {{"content-type", "text/plain"}},
                                  .body = "# Acme Widgets\n\n> Hand-made widgets.\n\n## Docs\n"
                                          "- [Pricing](/pricing): what widgets cost\n"});
  server.route("/og.png", Reply{.headers = {{"content-type", "image/png"}},
                                .body = testing::read_file("../audit/og.png")});
  server.route("/ok", Reply{});
  server.route("/profile", Reply{});
  server.route("/gone", Reply{.status = 404});
  server.route("/moved", testing::redirect("/ok", 301));
  server.route("/wiki/Q4242", Reply{});
  server.route("/w/api.php", [origin](const Seen& seen) {
    std::map<std::string, std::string> q;
    for (auto& [k, v] : web::url::parse_form(seen.query)) q[k] = v;
    if (q["action"] != "wbgetclaims" || q["entity"] != "Q4242") return Reply{.status = 400};
    json site = {{"mainsnak", {{"datavalue", {{"value", origin + "/"}}}}}};
    return Reply{.body = json{{"claims", {{"P856", json::array({site})}}}}.dump()};
  });
  server.route("/pagespeedonline/v5/runPagespeed", [](const Seen&) {
    json answer = {{"lighthouseResult",
                    {{"categories", {{"performance", {{"score", 0.93}}}}},
                     {"audits", {{"largest-contentful-paint", {{"numericValue", 1800.0}}}}}}}};
    return Reply{.body = answer.dump()};
  });
  audit::remote::ResourceConfig services;
  services.entity.wikidata_base = "http://wd.test:" + port + "/w/api.php";
  services.entity.wikipedia_base = "http://{lang}.wp.test:" + port + "/w/api.php";
  audit::remote::PageSpeedConfig pagespeed;
  pagespeed.endpoint = "http://psi.test:" + port;

  const records::PageReport report =
      testing::run(audit::analyze({.url = origin + "/?utm_source=mail",
                                   .keyword = "hand-made widgets",
                                   .locale = "de-CH",
                                   .timeout_seconds = 5,
                                   .pagespeed = pagespeed,
                                   .resources = services,
                                   .day = kGoldenDay}));
  ASSERT_EQ(report.error, "");
  compare_with_golden("loopback_site", replace_all(outputs(report), ":" + port, ":{port}"));
}

}  // namespace
}  // namespace tavro_mox
