#pragma once

// The crawl-store suites' fixture: the reports fixture's migrated database and command table with
// an event bus bound beside the database, hand-made crawl outcomes (so storing is tested without
// crawling), and a stand-in crawler for the `crawl_site` body.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/providers.hpp"
#include "crawl/commands.hpp"
#include "crawl/crawler.hpp"
#include "records/crawl.hpp"
#include "records/page_report.hpp"
#include "support/reports_fixture.hpp"
#include "tavro/event.hpp"

namespace tavro_mox::testing {

class CrawlStoreTest : public ReportsTest {
 protected:
  CrawlStoreTest() {
    tavro::Container c;
    c.bind(std::make_shared<tavro_db::Database>(*db));
    c.bind(std::make_shared<tavro::event::EventBus>(bus));
    ctx = tavro::Ctx::seal(std::move(c));
  }

  // A finished page report: asked for at `url`, read from `final_url`.
  static records::PageReport page(const std::string& url, const std::string& final_url,
                                  std::int32_t score) {
    records::PageReport report;
    report.url = url;
    report.final_url = final_url;
    report.recipe = records::AuditRecipe::audit;
    report.fetched_ok = true;
    report.status_code = 200;
    report.score = score;
    report.grade = score >= 75 ? tavro_mox::records::Grade::B : tavro_mox::records::Grade::D;
    report.title = "Page at " + final_url;
    report.checks.push_back(records::Check{});
    report.checks.back().id = records::CheckName("title-length");
    report.checks.back().label = "Title length";
    report.pass = 1;
    return report;
  }

  // A crawl of `seed` that finished `pages`, with one summary per page in the same order.
  static crawl::CrawlOutcome outcome(const std::string& seed,
                                     std::vector<records::PageReport> pages) {
    crawl::CrawlOutcome out;
    out.report.seed = seed;
    out.report.pages_crawled = static_cast<std::int64_t>(pages.size());
    std::int64_t total = 0;
    for (const records::PageReport& p : pages) {
      records::PageSummary row;
      row.url = p.final_url;
      row.score = p.score;
      row.grade = p.grade;
      row.pass = p.pass;
      row.warn = p.warn;
      row.fail = p.fail;
      row.status_code = p.status_code;
      row.fetched_ok = p.fetched_ok;
      out.report.pages.push_back(std::move(row));
      total += p.score;
    }
    out.report.pages_scored = out.report.pages_crawled;
    out.report.avg_score = pages.empty() ? 0 : total / static_cast<std::int64_t>(pages.size());
    out.report.grade = tavro_mox::records::Grade::C;
    out.report.elapsed_ms = 1234;
    out.pages = std::move(pages);
    return out;
  }

  static tavro::rt::Task<crawl::CrawlOutcome> finished(crawl::CrawlOutcome out) { co_return out; }

  // The application's `crawl_site` services with this crawler in place of the real one: it
  // records each request, sends `progress` through the request's sink and answers `result`.
  crawl::Services services_with_fake() {
    crawl::Services services = app::crawl_services(*db, bus);
    services.crawl = [this](crawl::CrawlRequest request) {
      for (const records::CrawlProgress& p : progress) request.emit(p);
      requests.push_back(request);
      return finished(result);
    };
    return services;
  }

  std::int64_t rows(const std::string& table) { return count("SELECT COUNT(*) FROM " + table); }

  tavro::event::EventBus bus =
      tavro::event::EventBus::with_batch_window(tavro::event::Duration::zero());
  crawl::CrawlOutcome result;
  std::vector<records::CrawlProgress> progress;
  std::vector<crawl::CrawlRequest> requests;
};

}  // namespace tavro_mox::testing
