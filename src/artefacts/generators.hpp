#pragma once

// The generated files built from stored audits, with no I/O: the llms.txt of a crawl (a
// Markdown index of its listable pages, grouped in sections named after the first path segment)
// and the FAQPage and Article JSON-LD blocks of one page report. The same builders serve their
// own commands (artefacts/commands) and the agency pack (artefacts/pack).
//
// Lengths are counted in Unicode scalar values and white space is Unicode white space. Every
// text of a page that goes into a file is escaped for that file: Markdown in the llms.txt
// (artefacts/markdown), JSON string escaping with "<" written as \u003c in the JSON-LD, so a
// page's own text can neither break the index nor close the script element.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/page_report.hpp"

namespace tavro_mox::artefacts {

inline constexpr std::string_view kLlmsPath = "public/llms.txt";
inline constexpr std::string_view kSchemaContext = "https://schema.org";

// Collapses white space, then cuts to `limit` characters at the last space within them and adds
// "…" (so at most `limit` + 1 characters); a text within the limit is only collapsed.
[[nodiscard]] std::string truncate(std::string_view text, std::size_t limit);

// A page fit for the index: read without error, status at most 399, a title with a character
// that is not white space, and no failing "robots_meta" check (noindex).
[[nodiscard]] bool listable(const records::PageReport& page);

// The section of a page URL: "Pages" when it does not parse or its first path segment has no
// word; "Home" for no segment; else the segment's words (split at "-" and "_") each with its
// first character upper-cased (full mapping), joined by spaces.
[[nodiscard]] std::string section_name(std::string_view url);

// "Home" sorts first, the other sections in byte order.
[[nodiscard]] bool home_first(std::string_view a, std::string_view b);

// The whole llms.txt of a crawl: the title line (the project name, else the seed's host, else
// "Site"), the home page's description, and one section per first path segment over the first
// 200 listable pages; a fallback section when no page is listable. Line feeds only.
[[nodiscard]] std::string build_llms_txt(std::string_view project_name, std::string_view seed_url,
                                         const std::vector<records::PageReport>& pages);

// The number of link lines ("- " at the start of a line) of a generated llms.txt.
[[nodiscard]] std::size_t link_lines(std::string_view llms_txt);

// The text for use between the double quotes of a JSON string, safe inside an HTML script
// element: tab and line feed as \t and \n, carriage returns dropped, quote and backslash
// escaped, other controls and "<" as \u00XX (lower-case hexadecimal).
[[nodiscard]] std::string json_escape(std::string_view text);

// The FAQPage script element of the page's own question-and-answer pairs, in page order; none
// for no pairs.
[[nodiscard]] std::optional<std::string> faq_schema(const std::vector<records::QaPair>& qa);

// The organisation the pages declare in their JSON-LD most often (the first of them in page
// order on a tie); empty when none declares one.
[[nodiscard]] std::string site_organisation(const std::vector<records::PageReport>& pages);

// Who an Article of the page names as its publisher: the organisation the page itself declares,
// else the one its site declares (`site_name`, from the crawl); empty when neither does. Never
// the user's own agency: the block is pasted into the client's page and speaks for its owner.
[[nodiscard]] std::string article_publisher(const records::PageReport& page,
                                            std::string_view site_name = {});

// The Article script element of the page (headline, url, and the description, publisher and
// language when present); none when the title is blank.
[[nodiscard]] std::optional<std::string> article_schema(const records::PageReport& page,
                                                        std::string_view publisher);

}  // namespace tavro_mox::artefacts
