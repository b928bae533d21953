#pragma once
// The page analyser: reads one fetched HTML page into the page-level part of its report (title,
// description, headings, word count, images, links, canonical, share card, structured data,
// hreflang, question-and-answer pairs, main text and passages) and builds the checks of the
// categories "meta", "structure", "social", "geo", "indexing" and "international" in their
// fixed order. It fetches nothing, scores nothing and never fails: broken input still yields a
// filled report.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/html/document.hpp"
#include "records/page_report.hpp"
#include "web/site/files.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit {

// Fills the page facts, `reader`, `passages`, `entity` and `checks` (replaced) of the report
// from the decoded page text, and appends every same-site http(s) link (fragment dropped,
// duplicates kept, document order) to `links`. `page` is the final address of the response,
// `robots_header` the joined X-Robots-Tag values and `last_modified` the Last-Modified header
// (both empty when absent). Synchronous and CPU-bound.
void analyze_html(records::PageReport& report, std::string_view page_text,
                  const web::url::Url& page, std::string_view keyword,
                  std::string_view robots_header, std::string_view last_modified,
                  const web::site::SiteFiles& files, std::vector<std::string>& links);

// The same over a page already parsed (the page text is parsed once either way).
void analyze_html(records::PageReport& report, const page::html::Document& doc,
                  const web::url::Url& page, std::string_view keyword,
                  std::string_view robots_header, std::string_view last_modified,
                  const web::site::SiteFiles& files, std::vector<std::string>& links);

}  // namespace tavro_mox::audit
