#pragma once

// The main text of a page the way an answer engine reads it: the element that holds the main
// content, its text blocks without the boilerplate engines discard (navigation, footers,
// consent banners, sidebars, share and comment widgets, hidden elements), measured in words and
// estimated tokens against a reading budget. Pure functions over a parsed document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "page/html/document.hpp"
#include "records/reader.hpp"

namespace tavro_mox::page {

// The walk stops before adding a 401st block.
inline constexpr std::size_t MAX_BLOCKS = 400;
// Upper bound on the summed UTF-8 byte length of all block texts.
inline constexpr std::size_t MAX_CHARS = 60000;
// A block whose preceding text already amounts to this many estimated tokens lies beyond it.
inline constexpr std::int32_t ANSWER_BUDGET_TOKENS = 2000;

struct ReadableText {
  std::string url;
  std::string title;
  std::string text;

  friend bool operator==(const ReadableText&, const ReadableText&) = default;
};

// An estimated token count: characters (Unicode scalar values) divided by 4, rounded up.
[[nodiscard]] std::int32_t token_estimate(std::string_view text);

// The readable text of an element: its text nodes in document order, leaving out those inside
// svg, form, style, script, iframe, button, select, noscript, template and textarea elements
// below it, with white space folded to single spaces.
[[nodiscard]] std::string element_text(page::html::Node element);

// The reader view of a document. `page_words` is the page's visible word count as the caller
// counted it (0 when `boilerplate_words` is not needed).
[[nodiscard]] records::ReaderView reader_view(const page::html::Document& doc,
                                              std::int64_t page_words);

// The blocks as plain text with "# ", "## ", "### " heading and "- " list markers, blocks
// separated by a blank line, at most `budget` bytes; stops at the first block that does not fit.
[[nodiscard]] std::string blocks_to_text(std::span<const records::ReaderBlock> blocks,
                                         std::size_t budget);

// Parses the page, takes its title and renders its reader view at 24000 bytes.
[[nodiscard]] ReadableText readable_text(std::string_view url, std::string_view html_text);

}  // namespace tavro_mox::page

namespace tavro_mox::page {

// One step over elements (for example the matches of a selector, in document order): yields
// the next element's text (all its text nodes, trimmed, white space inside kept) that is not
// empty, leaving `pos` after it; nothing when no element is left.
[[nodiscard]] std::optional<std::string> next_text(std::span<const page::html::Node> elements,
                                                   std::size_t& pos);

}  // namespace tavro_mox::page
