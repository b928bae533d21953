// What `check` prints and what a stored report holds, compared byte for byte with the outputs
// kept beside this suite: the analyser over every fixture page of the suites, and the whole
// audit of the loopback site. A change that is meant to alter no output (a move, a new type, a
// faster path) must leave these files as they are.
//
// TAVRO_GOLDEN_UPDATE=1 writes the files anew instead of comparing; look at the diff before you
// commit it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audit/analyzer.hpp"
#include "audit/driver.hpp"
#include "audit/score.hpp"
#include "cli/check.hpp"
#include "page/dates.hpp"
#include "support/audit_site.hpp"
#include "support/fixture.hpp"
#include "support/test_server.hpp"

namespace tavro_mox {
namespace {

// The day the golden files were made: the pages' dates are judged against it, so that the
// outputs stay what they were as time passes.
const std::int64_t kGoldenDay = page::days_from_civil(2026, 12, 15);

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
      {"analyze_article", "tests/audit/analyzer/article.html"},
      {"extract_article", "tests/page/extract/article.html"},
      {"extract_frameset", "tests/page/extract/frameset.html"},
      {"extract_two_mains", "tests/page/extract/two_mains.html"},
      {"audit_site", "tests/audit/driver/site.html"},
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
    audit::analyze_html(report, testing::read_file(testing::source_path(file)),
                        {.address = *page,
                         .keyword = report.keyword,
                         .last_modified = "Mon, 30 Nov 2026 08:00:00 GMT",
                         .files = files,
                         .today = kGoldenDay},
                        links);
    audit::score_report(report, records::AuditRecipe::audit);
    report.links = audit::first_distinct(links, audit::kReportLinks);
    compare_with_golden(name, outputs(std::move(report)));
  }
}

// The loopback site of the audit suite, fetched and audited as a whole: site files, outbound
// links, the share image, the canonical, Wikidata and PageSpeed.
TEST(Golden, WholeAuditOfTheLoopbackSiteStaysTheSame) {
  testing::AuditSite site;
  const records::PageReport report =
      testing::run(audit::analyze({.url = site.origin + "/?utm_source=mail",
                                   .keyword = "hand-made widgets",
                                   .locale = "de-CH",
                                   .timeout_seconds = 5,
                                   .pagespeed = site.pagespeed(),
                                   .resources = site.resources,
                                   .day = kGoldenDay}));
  ASSERT_EQ(report.error, "");
  const std::string port = ":" + std::to_string(site.server.port());
  compare_with_golden("loopback_site", testing::replace_all(outputs(report), port, ":{port}"));
}

}  // namespace
}  // namespace tavro_mox
