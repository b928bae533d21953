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

#include "analysis/html.hpp"
#include "analysis/site_files.hpp"
#include "analysis/url.hpp"
#include "records/page_report.hpp"

namespace tavro_mox::seo {

// The text unchanged when it has at most `n` characters (Unicode scalar values); otherwise its
// first `n` characters followed by "…".
[[nodiscard]] std::string truncate_chars(std::string_view text, std::size_t n);

// The attribute of the first element matching the selector, trimmed; none when that element
// lacks it, when the trimmed value is empty, when nothing matches or the selector does not
// parse. Later matches are never looked at.
[[nodiscard]] std::optional<std::string> select_attr(const html::Document& doc,
                                                     std::string_view selector,
                                                     std::string_view attr_name);

// Fills the page facts, `reader`, `passages`, `entity` and `checks` (replaced) of the report
// from the decoded page text, and appends every same-site http(s) link (fragment dropped,
// duplicates kept, document order) to `links`. `page` is the final address of the response,
// `robots_header` the joined X-Robots-Tag values and `last_modified` the Last-Modified header
// (both empty when absent). Synchronous and CPU-bound.
void analyze_html(PageReport& report, std::string_view page_text, const url::Url& page,
                  std::string_view keyword, std::string_view robots_header,
                  std::string_view last_modified, const SiteFiles& files,
                  std::vector<std::string>& links);

// The same over a page already parsed (the page text is parsed once either way).
void analyze_html(PageReport& report, const html::Document& doc, const url::Url& page,
                  std::string_view keyword, std::string_view robots_header,
                  std::string_view last_modified, const SiteFiles& files,
                  std::vector<std::string>& links);

}  // namespace tavro_mox::seo
