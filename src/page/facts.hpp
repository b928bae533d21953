#pragma once

// The facts of one parsed page: everything the checks of a page audit read from the document,
// gathered in one place before anything is judged. What a search engine or an answer engine
// reads from the markup (title, description, canonical, robots meta, html lang, hreflang
// annotations, headings, words, images, links, share card, structured data, dates, question
// headings with their answers, script use, the main text and its passages), and nothing else:
// no verdicts, no headers, no site files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "page/dates.hpp"
#include "page/html/document.hpp"
#include "page/schema.hpp"
#include "records/checks.hpp"
#include "records/reader.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::page {

// Passages kept of a page: the best five.
inline constexpr std::size_t kKeptPassages = 5;
// Distinct external links listed in `LinkFacts::outbound`.
inline constexpr std::size_t kOutboundLimit = 200;
// Sources kept in `ImageCounts::missing_alt_sources`: the first 50 images without alt, each
// source at most 512 bytes (a longer one, such as a data: URL, is cut at a UTF-8 boundary).
inline constexpr std::size_t kMissingAltSources = 50;
inline constexpr std::size_t kMissingAltSourceBytes = 512;

// The img elements of a page by how they are described.
struct ImageCounts {
  std::int32_t total = 0;
  std::int32_t missing_alt = 0;  // no alt attribute and not marked decorative
  std::int32_t decorative = 0;   // alt="" (or otherwise marked decorative)
  // The src of the images counted in `missing_alt`, in document order, resolved against the
  // page's address (kept as written when it does not parse, empty without one); at most
  // kMissingAltSources, each at most kMissingAltSourceBytes.
  std::vector<std::string> missing_alt_sources;
};

// The a[href] links of a page.
struct LinkFacts {
  std::int32_t internal = 0;  // to the page's own host, any scheme
  std::int32_t external = 0;  // http(s) to other hosts, repetitions counted
  // Distinct external http(s) links without fragment, document order, at most kOutboundLimit.
  std::vector<std::string> outbound;
  // Every same-host http(s) link without fragment, document order, repetitions kept.
  std::vector<std::string> same_site;
};

// The three observations that tell whether a page needs JavaScript to show its text.
struct ScriptFacts {
  std::int64_t script_files = 0;  // elements matching script[src]
  bool app_root = false;          // an element a JavaScript app mounts into
  bool noscript_hint = false;     // a noscript element whose text mentions JavaScript
};

struct PageFacts {
  std::string title;             // the first title element's text, trimmed
  std::string meta_description;  // empty when none
  // The trimmed href of the first canonical link; none without one (or with an empty one).
  std::optional<std::string> canonical_href;
  std::string canonical;    // that href resolved to an absolute URL; empty when none or unparsable
  std::string robots_meta;  // the first robots meta's content, trimmed; empty when none
  std::string html_lang;    // the html element's lang attribute exactly as written
  std::vector<records::Alternate> alternates;  // hreflang annotations, document order
  std::vector<std::string> h1;                 // texts of the h1 headings with non-empty text
  std::int64_t h2_count = 0;                   // every h2 element, empty ones included
  std::int32_t word_count = 0;                 // visible words below the body
  ImageCounts images;
  LinkFacts links;
  records::SocialPreview social;
  // All JSON-LD blocks walked into one scan: types sorted and distinct, consecutive repeats
  // dropped from the missing and recommended properties.
  SchemaScan schema;
  std::int64_t invalid_jsonld = 0;  // JSON-LD blocks that are not valid JSON
  // Date texts in this order: the structured data's, the article:published_time and
  // article:modified_time metas, the first time[datetime] element.
  std::vector<DateCandidate> dates;
  std::vector<records::QaPair> qa;
  ScriptFacts scripts;
  records::ReaderView reader;
  std::vector<records::Passage> passages;  // the best kKeptPassages of the reader view
};

// The facts of a parsed page; `address` is where it was fetched from (the base of its relative
// URLs and the host its same-site links share). Never fails: broken markup has facts too.
[[nodiscard]] PageFacts read_facts(const html::Document& doc, const web::url::Url& address);

// The script facts of a parsed page.
[[nodiscard]] ScriptFacts script_facts(const html::Document& doc);

}  // namespace tavro_mox::page
