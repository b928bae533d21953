#pragma once

// The records of a whole-site crawl: the site report (`crawl::SiteReport`) with its element rows,
// the stored crawl as the commands return it (`crawls::CrawlRow`) and the "crawl" event payload
// (`crawl::CrawlProgress`); the crawl list rows (`crawls::CrawlMeta`).
//
// A site report is stored once per crawl as compact JSON in the `payload` column of `crawls` and
// read back by `get_crawl`. Reports written before organisation names were collected lack
// `entity_names` and `entity_missing` (also at the end of a positional array); they read with an
// empty list and 0, and writing them again gives all 20 fields. Those written before redirects
// and discovered addresses were kept lack the last three fields, which read empty and 0. Every
// other field is required, in the report and in its element rows. `CrawlRow`, `CrawlMeta` and
// `CrawlProgress` are only ever sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/checks.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// The slim row of one crawled page; `id` is its `crawl_pages` row (0 until stored).
struct PageSummary {
  std::int64_t id = 0;
  std::string url;
  std::int64_t score = 0;
  ScoreGrade grade;
  std::int64_t pass = 0;
  std::int64_t warn = 0;
  std::int64_t fail = 0;
  std::int64_t status_code = 0;
  bool fetched_ok = false;
  // What a crawler's page grid shows beside the score; rows stored before them read empty.
  std::string title;
  std::string description;
  std::string h1;  // the first H1 heading
  std::int64_t words = 0;
  bool indexable = false;
  std::string canonical;
  std::int64_t elapsed_ms = 0;
  std::vector<CheckName> issues;  // the checks the page warned or failed, in report order
  // Links followed from the start page to this one (the start and the sitemap's pages are 0);
  // none in crawls stored before depths were recorded.
  std::optional<std::int64_t> depth;

  friend bool operator==(const PageSummary&, const PageSummary&) = default;
};

// One check that warned or failed across the crawl, with the number of scored pages concerned.
struct IssueCount {
  CheckName id;
  std::string label;
  CheckCategory category;
  CheckStatus status;  // fail or warn
  std::int64_t count = 0;

  friend bool operator==(const IssueCount&, const IssueCount&) = default;
};

// A crawled page that was not scored: not fetched, or answering with an error status.
struct BrokenPage {
  std::string url;
  std::int64_t status_code = 0;

  friend bool operator==(const BrokenPage&, const BrokenPage&) = default;
};

// An address of the site that answered with a redirect: its own row in the crawl, beside the
// page it leads to.
struct CrawlRedirect {
  std::string url;               // the address that redirected
  std::int64_t status_code = 0;  // its answer: 301, 302, 307, 308…
  std::string target;            // where the redirects ended

  friend bool operator==(const CrawlRedirect&, const CrawlRedirect&) = default;
};

// One value (title, description or organisation name) shared by pages, with those pages.
struct DupGroup {
  std::string value;
  std::int64_t count = 0;
  std::vector<std::string> urls;

  friend bool operator==(const DupGroup&, const DupGroup&) = default;
};

// The whole-site report.
struct SiteReport {
  std::string seed;
  std::int64_t pages_crawled = 0;
  std::int64_t pages_scored = 0;
  std::int64_t avg_score = 0;
  ScoreGrade grade;
  std::int64_t total_pass = 0;
  std::int64_t total_warn = 0;
  std::int64_t total_fail = 0;
  std::vector<CategoryScore> category_scores;
  std::vector<IssueCount> issue_inventory;
  std::vector<BrokenPage> broken_pages;
  std::vector<DupGroup> duplicate_titles;
  std::vector<DupGroup> duplicate_descriptions;
  std::int64_t robots_skipped = 0;
  std::vector<PageSummary> pages;
  std::int64_t elapsed_ms = 0;
  std::string error;  // why the crawl could not run; a stored report has it empty
  bool cancelled = false;
  std::vector<DupGroup> entity_names;
  std::int64_t entity_missing = 0;
  // The crawl's addresses that redirected, in the order the crawl met them.
  std::vector<CrawlRedirect> redirects;
  // The distinct addresses of the site the crawl found (sitemaps and links), audited or not.
  std::int64_t discovered = 0;
  // Found addresses the crawl never audited because it had reached its page limit; 0 when it
  // ran out of addresses first (or was stopped).
  std::int64_t left_by_limit = 0;

  friend bool operator==(const SiteReport&, const SiteReport&) = default;
};

// What a "crawl" event reports: a status message, a page audited, or the end of the crawl.
enum class CrawlProgressKind { status, page, done };

constexpr auto describe(tavro::codec::type_t<CrawlProgressKind>) {
  return tavro::codec::enumeration<CrawlProgressKind>("CrawlProgressKind", "status", "page", "done")
      .in("tavro_mox::crawl")
      .doc("What a `crawl` event reports: a status message, a page audited, or the end.");
}

// The payload of the "crawl" event. The page ignores a kind it does not know.
struct CrawlProgress {
  tavro::codec::OpenEnum<CrawlProgressKind> kind;
  std::string url;  // the page, or for "status" the message for the user
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t score = 0;
  std::int64_t status_code = 0;  // for "done": the page's HTTP status, 0 when it was not fetched
  // The distinct addresses of the site found so far; unlike `total`, not held to the limit.
  std::int64_t discovered = 0;

  friend bool operator==(const CrawlProgress&, const CrawlProgress&) = default;
};

constexpr auto describe(tavro::codec::type_t<PageSummary>) {
  using namespace tavro::codec;
  using P = PageSummary;
  return record<P>("PageSummary",
                   field<&P::id>("id", doc("`crawl_pages` row id; 0 until the crawl has been "
                                           "persisted.")),
                   field<&P::url>("url"), field<&P::score>("score"), field<&P::grade>("grade"),
                   field<&P::pass>("pass"), field<&P::warn>("warn"), field<&P::fail>("fail"),
                   field<&P::status_code>("status_code"), field<&P::fetched_ok>("fetched_ok"),
                   field<&P::title>("title", defaulted),
                   field<&P::description>("description", defaulted),
                   field<&P::h1>("h1", defaulted, doc("The page's first H1 heading.")),
                   field<&P::words>("words", defaulted),
                   field<&P::indexable>(
                       "indexable", defaulted,
                       doc("Scored, not marked noindex, and canonical to itself or without a "
                           "canonical.")),
                   field<&P::canonical>("canonical", defaulted),
                   field<&P::elapsed_ms>("elapsed_ms", defaulted,
                                         doc("How long the page took to fetch and analyse.")),
                   field<&P::issues>("issues", defaulted,
                                     doc("The checks the page warned or failed, so the issue "
                                         "inventory can pick its pages.")),
                   field<&P::depth>("depth", defaulted,
                                    doc("Links followed from the crawl's start to this page (0 "
                                        "for the start and the sitemap's pages); null in crawls "
                                        "stored before depths were kept.")))
      .in("tavro_mox::crawl")
      .doc(
          "A slim per-page row for the crawl overview. The full [`PageReport`] is stored\n"
          "out-of-line (table `crawl_pages`) and fetched on demand, so a 100-page crawl\n"
          "doesn't ship megabytes of checks over IPC.");
}

constexpr auto describe(tavro::codec::type_t<IssueCount>) {
  using namespace tavro::codec;
  using I = IssueCount;
  return record<I>("IssueCount", field<&I::id>("id"), field<&I::label>("label"),
                   field<&I::category>("category"), field<&I::status>("status"),
                   field<&I::count>("count"))
      .in("tavro_mox::crawl")
      .doc("One aggregated issue across the crawl.");
}

constexpr auto describe(tavro::codec::type_t<BrokenPage>) {
  using namespace tavro::codec;
  return record<BrokenPage>("BrokenPage", field<&BrokenPage::url>("url"),
                            field<&BrokenPage::status_code>("status_code"))
      .in("tavro_mox::crawl")
      .doc("A page that returned an error status during the crawl.");
}

constexpr auto describe(tavro::codec::type_t<CrawlRedirect>) {
  using namespace tavro::codec;
  using R = CrawlRedirect;
  return record<R>("CrawlRedirect", field<&R::url>("url", doc("The address that redirected.")),
                   field<&R::status_code>("status_code", doc("Its answer: 301, 302, 307, 308…")),
                   field<&R::target>("target", doc("Where the redirects ended.")))
      .in("tavro_mox::crawl")
      .doc("An address of the crawled site that answered with a redirect.");
}

constexpr auto describe(tavro::codec::type_t<DupGroup>) {
  using namespace tavro::codec;
  return record<DupGroup>("DupGroup", field<&DupGroup::value>("value"),
                          field<&DupGroup::count>("count"), field<&DupGroup::urls>("urls"))
      .in("tavro_mox::crawl")
      .doc("A group of pages sharing the same title or meta description.");
}

constexpr auto describe(tavro::codec::type_t<SiteReport>) {
  using namespace tavro::codec;
  using S = SiteReport;
  return record<S>(
             "SiteReport", field<&S::seed>("seed"), field<&S::pages_crawled>("pages_crawled"),
             field<&S::pages_scored>(
                 "pages_scored",
                 doc("Pages that were actually scored. Fewer than `pages_crawled` when the "
                     "crawl\nhit 4xx/5xx pages, which are reported but never averaged into the "
                     "score.")),
             field<&S::avg_score>("avg_score"), field<&S::grade>("grade"),
             field<&S::total_pass>("total_pass"), field<&S::total_warn>("total_warn"),
             field<&S::total_fail>("total_fail"), field<&S::category_scores>("category_scores"),
             field<&S::issue_inventory>("issue_inventory"), field<&S::broken_pages>("broken_pages"),
             field<&S::duplicate_titles>("duplicate_titles"),
             field<&S::duplicate_descriptions>("duplicate_descriptions"),
             field<&S::robots_skipped>("robots_skipped"), field<&S::pages>("pages"),
             field<&S::elapsed_ms>("elapsed_ms"), field<&S::error>("error"),
             field<&S::cancelled>(
                 "cancelled",
                 doc("The user stopped this crawl; the report covers only the pages finished\n"
                     "before that point.")),
             field<&S::entity_names>(
                 "entity_names", defaulted,
                 doc("Every distinct Organization name the crawled pages declare in JSON-LD, "
                     "with\nthe pages that use each. More than one entry is an entity that "
                     "engines see\nas several weak ones instead of one strong one.")),
             field<&S::entity_missing>("entity_missing", defaulted,
                                       doc("Scored pages that declare no Organization at all.")),
             field<&S::redirects>("redirects", defaulted,
                                  doc("The crawl's addresses that answered with a redirect, in "
                                      "the order the\ncrawl met them; empty in crawls stored "
                                      "before redirects were kept.")),
             field<&S::discovered>("discovered", defaulted,
                                   doc("Distinct addresses of the site the crawl found, audited "
                                       "or not; 0 in\ncrawls stored before they were counted.")),
             field<&S::left_by_limit>(
                 "left_by_limit", defaulted,
                 doc("Found addresses never audited because the crawl reached its page limit.")))
      .in("tavro_mox::crawl")
      .doc("A whole-site report.");
}

constexpr auto describe(tavro::codec::type_t<CrawlProgress>) {
  using namespace tavro::codec;
  using C = CrawlProgress;
  return record<C>("CrawlProgress", field<&C::kind>("kind"), field<&C::url>("url"),
                   field<&C::done>("done"), field<&C::total>("total"), field<&C::score>("score"),
                   field<&C::status_code>("status_code"),
                   field<&C::discovered>("discovered", defaulted,
                                         doc("Distinct addresses of the site found so far, not "
                                             "held to the page limit.")))
      .in("tavro_mox::crawl")
      .doc("Progress of a crawl on the `crawl` channel.");
}

// A stored crawl: the columns of its `crawls` row and its report.
struct CrawlRow {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string seed_url;
  std::int64_t pages = 0;
  std::int64_t avg_score = 0;
  std::string created_at;  // "YYYY-MM-DD HH:MM:SS", UTC
  SiteReport report;

  friend bool operator==(const CrawlRow&, const CrawlRow&) = default;
};

// A stored crawl without its report, as the crawl list shows it.
struct CrawlMeta {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string seed_url;
  std::int64_t pages = 0;
  std::int64_t avg_score = 0;
  std::string created_at;

  friend bool operator==(const CrawlMeta&, const CrawlMeta&) = default;
};

constexpr auto describe(tavro::codec::type_t<CrawlRow>) {
  using namespace tavro::codec;
  using C = CrawlRow;
  return record<C>("CrawlRow", field<&C::id>("id"), field<&C::project_id>("project_id"),
                   field<&C::seed_url>("seed_url"), field<&C::pages>("pages"),
                   field<&C::avg_score>("avg_score"), field<&C::created_at>("created_at"),
                   field<&C::report>("report"))
      .in("tavro_mox::crawls");
}

constexpr auto describe(tavro::codec::type_t<CrawlMeta>) {
  using namespace tavro::codec;
  using C = CrawlMeta;
  return record<C>("CrawlMeta", field<&C::id>("id"), field<&C::project_id>("project_id"),
                   field<&C::seed_url>("seed_url"), field<&C::pages>("pages"),
                   field<&C::avg_score>("avg_score"), field<&C::created_at>("created_at"))
      .in("tavro_mox::crawls");
}

}  // namespace tavro_mox::records
