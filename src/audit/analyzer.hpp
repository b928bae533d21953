#pragma once

// The page analyser: gather, then judge. One parse of a fetched HTML page gives its facts
// (`page::read_facts`); the check families of `audit/checks/` then judge those facts, the
// response's headers, the site files and the day, in a fixed order. The analyser fills the
// page-level part of the report from the facts and hands back the checks in that order
// (categories "meta", "structure", "social", "geo", "indexing" and "international"). It
// fetches nothing, scores nothing and never fails: broken input still yields a filled report.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audit/checks/freshness.hpp"
#include "page/facts.hpp"
#include "page/html/document.hpp"
#include "records/page_report.hpp"
#include "web/site/files.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit {

// What the analyser judges besides the page itself.
struct PageInput {
  const web::url::Url& address;       // the final address of the response
  std::string_view keyword;           // the caller's focus keyword; may be empty
  std::string_view robots_header;     // the X-Robots-Tag values joined; empty when none
  std::string_view last_modified;     // the Last-Modified header; empty when none
  const web::site::SiteFiles& files;  // of the origin the page ended on
  // The day number the freshness checks count from.
  std::int64_t today = checks::current_day();
};

// Fills the page facts, `reader`, `passages`, `entity` and `checks` (replaced) of the report
// from the decoded page text, and appends every same-site http(s) link (fragment dropped,
// duplicates kept, document order) to `links`. The report's `final_url`, `status_code`,
// `has_robots_txt` and `has_llms_txt` are read as the driver set them. Synchronous and
// CPU-bound.
// Whether the page asks search engines not to index it: an indexing check failed on a noindex
// directive (robots meta or X-Robots-Tag).
[[nodiscard]] bool declares_noindex(const records::PageReport& report);

void analyze_html(records::PageReport& report, std::string_view page_text, const PageInput& input,
                  std::vector<std::string>& links);

// The same over a page already parsed (the page text is parsed once either way).
void analyze_html(records::PageReport& report, const page::html::Document& doc,
                  const PageInput& input, std::vector<std::string>& links);

// The facts of a page text fetched from `address`: the gathering half of the analysis, which
// needs no site files. Synchronous and CPU-bound.
[[nodiscard]] page::PageFacts read_page(std::string_view page_text, const web::url::Url& address);

// The judging half over facts already gathered at `input.address`; the same report as
// `analyze_html` of the page they came from.
void analyze_facts(records::PageReport& report, page::PageFacts facts, const PageInput& input,
                   std::vector<std::string>& links);

}  // namespace tavro_mox::audit
