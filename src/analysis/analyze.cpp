/*
 * Turns one HTML page into a filled `PageReport`: the facts read from its markup, and the list of
 * checks judged from those facts. `analyze_html` drives everything; the helpers above it each walk
 * the document for one kind of fact, such as images, links or question and answer pairs. Facts are
 * gathered first because the check functions take them as input, and the checks land in the report
 * in the order they are appended. Text limits are counted in UTF-8 characters rather than bytes,
 * so a cut never splits a character.
 */
#include "analysis/analyze.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

#include "analysis/dates.hpp"
#include "analysis/extract.hpp"
#include "analysis/freshness.hpp"
#include "analysis/geo_checks.hpp"
#include "analysis/intl_checks.hpp"
#include "analysis/page_checks.hpp"
#include "analysis/passages.hpp"
#include "analysis/schema.hpp"
#include "analysis/selector.hpp"
#include "analysis/seo.hpp"

namespace tavro_mox::seo {

namespace {

// Passages kept in the report: the best five.
constexpr std::size_t kKeptPassages = 5;
// Distinct external links listed in `outbound`.
constexpr std::size_t kOutboundLimit = 200;
// A QA answer stops growing once it is longer than this (in characters).
constexpr std::size_t kAnswerLimit = 1200;
// The contribution that crosses that limit is kept whole, but an answer never holds more than
// this many characters: a sibling can be a container with most of the page inside it, and with
// question headings nested in sections every one of them would take a copy of all the text
// below it (a 150 KB page gave 100 MB of answers).
constexpr std::size_t kAnswerCap = 4 * kAnswerLimit;

// Text inside these elements is not shown as page content, so the word count and the search for
// answers skip them.
bool is_hidden_text_container(std::string_view name) {
  return name == "style" || name == "script" || name == "noscript" || name == "template";
}

// Matches h1 to h6 only; "hr" has the right length but fails because 'r' is not a digit from 1 to
// 6.
bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Reads `role` as a list of tokens separated by white space and needs a whole token to match: "img
// none" counts, "nonexistent" does not. Trailing space yields an empty token, which matches
// nothing.
bool has_role_marker(std::string_view role) {
  std::size_t i = 0;
  while (i < role.size()) {
    while (i < role.size() && is_ascii_space(role[i])) ++i;
    std::size_t j = i;
    while (j < role.size() && !is_ascii_space(role[j])) ++j;
    const std::string_view token = role.substr(i, j - i);
    if (iequals_ascii(token, "presentation") || iequals_ascii(token, "none")) return true;
    i = j;
  }
  return false;
}

// Clamps before narrowing, so a huge count becomes INT32_MAX instead of wrapping to a negative
// number.
std::int32_t to_count(std::size_t n) {
  return static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX));
}

// Visible words below the body: every text node outside style, script, noscript and template,
// each followed by one space.
std::size_t body_words(const html::Document& doc) {
  const html::Node body = html::select_first(doc, "body");
  if (!body) return 0;
  std::string text;
  // An empty body gets a null node, so the loop does not run at all.
  html::Node node = body.first_child() ? body.next_in(body) : html::Node{};
  while (node) {
    // Clearing `descend` makes the walk step over the whole subtree of a hidden container, not
    // just the container itself.
    bool descend = true;
    if (node.is_element() && is_hidden_text_container(node.name())) {
      descend = false;
    } else if (node.is_text()) {
      text.append(node.text());
      // Without the space, the last word of one text node would join the first word of the next:
      // "<li>one</li><li>two</li>" would read as "onetwo".
      text.push_back(' ');
    }
    node = node.next_in(body, descend);
  }
  return html::count_words(text);
}

struct ImageCounts {
  std::int32_t total = 0;
  std::int32_t missing_alt = 0;
  std::int32_t decorative = 0;
};

ImageCounts count_images(const html::Document& doc) {
  ImageCounts counts;
  for (const html::Node img : html::select_all(doc, "img")) {
    ++counts.total;
    const bool aria = iequals_ascii(html::trim(img.attr("aria-hidden").value_or("")), "true");
    const bool role = has_role_marker(img.attr("role").value_or(""));
    const std::optional<std::string_view> alt = img.attr("alt");
    // An `alt` attribute decides first, whatever the role says: blank means decorative, and any
    // text means the image is described and adds to `total` alone. Role and aria-hidden matter
    // only when `alt` is absent, and an image with none of the three is the one counted as
    // missing.
    if (alt) {
      if (html::trim(*alt).empty()) ++counts.decorative;
    } else if (role || aria) {
      ++counts.decorative;
    } else {
      ++counts.missing_alt;
    }
  }
  return counts;
}

// Sorts links by host: the page's own host is internal, another host is external if the scheme is
// http or https, and the rest, such as mailto, is left out. Both counts include repeated links,
// while `outbound` lists each address once. Internal web addresses are added to `sink` with
// repeats, after whatever the caller already has there.
void collect_links(const html::Document& doc, const url::Url& page, PageReport& report,
                   std::vector<std::string>& sink) {
  const std::string page_host = page.hostname();
  std::int32_t internal = 0;
  std::int32_t external = 0;
  std::vector<std::string> outbound;
  for (const html::Node a : html::select_all(doc, "a[href]")) {
    const std::string_view href = a.attr("href").value_or("");
    // An empty or fragment-only href leads back to the same page, so it counts as no link.
    if (href.empty() || href.front() == '#') continue;
    std::optional<url::Url> link = url::Url::parse(href, &page);
    if (!link) continue;
    const bool web = link->scheme().starts_with("http");
    if (link->hostname() == page_host) {
      // Stops at the maximum, since signed overflow is undefined.
      if (internal < INT32_MAX) ++internal;
      if (web) {
        link->set_hash("");
        sink.push_back(link->href());
      }
    } else if (web) {
      if (external < INT32_MAX) ++external;
      // The fragment goes before the comparison, so links to "/a#x" and "/a#y" on one host make a
      // single entry.
      link->set_hash("");
      if (outbound.size() < kOutboundLimit
          && std::find(outbound.begin(), outbound.end(), link->href()) == outbound.end()) {
        outbound.push_back(link->href());
      }
    }
  }
  report.internal_links = internal;
  report.external_links = external;
  report.outbound = std::move(outbound);
}

SocialPreview social_preview(const html::Document& doc, const url::Url& page) {
  SocialPreview social;
  social.og_title = select_attr(doc, "meta[property=\"og:title\"]", "content").value_or("");
  social.og_description =
      select_attr(doc, "meta[property=\"og:description\"]", "content").value_or("");
  if (std::optional<std::string> image =
          select_attr(doc, "meta[property=\"og:image\"]", "content")) {
    // A relative image address is resolved against the page; one that does not parse is kept as
    // written, so the report still shows it.
    const std::optional<url::Url> parsed = url::Url::parse(*image, &page);
    social.og_image = parsed ? parsed->href() : *image;
  }
  social.twitter_card = select_attr(doc, "meta[name=\"twitter:card\"]", "content").value_or("");
  social.og_site_name = select_attr(doc, "meta[property=\"og:site_name\"]", "content").value_or("");
  return social;
}

void drop_consecutive_duplicates(std::vector<std::string>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The first `n` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// The element text with white space normalised, cut after `max_chars` characters. The walk stops
// once enough text is collected, so a huge container costs no more than a small one.
std::string folded_text(html::Node element, std::size_t max_chars) {
  std::string raw;
  // A UTF-8 character takes at most four bytes, so checking much earlier would rarely pay off. For
  // a limit of 4800 the first check comes at 19264 bytes. Each check folds all of `raw` again, so
  // the next one waits until the size has doubled, which keeps the total work in proportion to the
  // text.
  std::size_t next_check = 4 * max_chars + 64;
  for (html::Node at = element; at; at = at.next_in(element)) {
    if (!at.is_text()) continue;
    raw += at.text();
    if (raw.size() >= next_check) {
      if (html::char_count(html::collapse_whitespace(raw)) > max_chars) break;
      next_check = 2 * raw.size();
    }
  }
  std::string folded = html::collapse_whitespace(raw);
  // Both calls return a prefix of `folded`, so its length is all that resize needs. The trim
  // removes a space left at the cut.
  folded.resize(html::trim_end(first_chars(folded, max_chars)).size());
  return folded;
}

// Pairs each h2 or h3 that ends in a question mark with the text of the sibling elements after it,
// up to the next heading of any level. Questions under 8 characters ("Why us?" has 7) and answers
// under 20 are dropped.
std::vector<QaPair> qa_pairs(const html::Document& doc) {
  std::vector<QaPair> pairs;
  const std::vector<html::Node> headings = html::select_all(doc, "h2, h3");
  const std::vector<std::string> texts = html::all_texts(headings);  // one walk, however nested
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const html::Node heading = headings[i];
    const std::string question(html::trim(texts[i]));
    if (!question.ends_with('?') || html::char_count(question) < 8) continue;
    std::string answer;
    for (html::Node sibling = heading.next_sibling(); sibling; sibling = sibling.next_sibling()) {
      if (!sibling.is_element()) continue;
      const std::string_view name = sibling.name();
      if (is_hidden_text_container(name)) continue;
      if (is_heading(name)) break;
      const std::string piece = folded_text(sibling, kAnswerCap);
      if (!piece.empty()) {
        if (!answer.empty()) answer.push_back(' ');
        answer.append(piece);
      }
      // An answer of 1100 characters that gains a piece of 300 reaches 1401 with the joining
      // space, passes 1200 and ends there, uncut. One of 1200 that gains 4800 reaches 6001 and is
      // cut to 4800.
      if (html::char_count(answer) > kAnswerLimit) {
        answer.resize(html::trim_end(first_chars(answer, kAnswerCap)).size());
        break;
      }
    }
    std::string trimmed(html::trim(answer));
    if (html::char_count(trimmed) >= 20) pairs.push_back(QaPair{question, std::move(trimmed)});
  }
  return pairs;
}

void append(std::vector<Check>& checks, std::vector<Check> more) {
  for (Check& check : more) checks.push_back(std::move(check));
}

}  // namespace

// Cuts after `n` characters and adds the ellipsis on top: "abcd" with n = 3 becomes "abc…", while
// "abc" comes back unchanged.
std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == n) return std::string(text.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(text);
}

// Gives none alike for a selector that does not parse, no matching element, a missing attribute
// and a blank value. Only the first match is looked at: if its value is blank, a later element
// with a good one is not tried.
std::optional<std::string> select_attr(const html::Document& doc, std::string_view selector,
                                       std::string_view attr_name) {
  const auto parsed = html::Selector::parse(selector);
  if (!parsed) return std::nullopt;
  const html::Node element = html::select_first(doc, *parsed);
  if (!element) return std::nullopt;
  const std::optional<std::string_view> value = element.attr(attr_name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = html::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void analyze_html(PageReport& report, std::string_view page_text, const url::Url& page,
                  std::string_view keyword, std::string_view robots_header,
                  std::string_view last_modified, const SiteFiles& files,
                  std::vector<std::string>& links) {
  const html::Document doc = html::Document::parse(page_text);
  analyze_html(report, doc, page, keyword, robots_header, last_modified, files, links);
}

// The caller must set `final_url`, `status_code`, `has_llms_txt` and `has_robots_txt` in the
// report beforehand, because the checks read them here. Internal links are appended to `links`,
// which is not cleared.
void analyze_html(PageReport& report, const html::Document& doc, const url::Url& page,
                  std::string_view keyword, std::string_view robots_header,
                  std::string_view last_modified, const SiteFiles& files,
                  std::vector<std::string>& links) {
  report.title = std::string(html::trim(html::all_text(html::select_first(doc, "title"))));
  report.meta_description = select_attr(doc, "meta[name=description]", "content").value_or("");

  // The value is kept as written for the hreflang and indexing checks, while the report gets the
  // resolved address, or an empty one when it does not parse.
  const std::optional<std::string> canonical_attr = select_attr(doc, "link[rel=canonical]", "href");
  report.canonical.clear();
  if (canonical_attr) {
    if (std::optional<url::Url> target = url::Url::parse(*canonical_attr, &page)) {
      report.canonical = target->href();
    }
  }

  const std::string robots_meta = select_attr(doc, "meta[name=robots]", "content").value_or("");
  const html::Node html_element = html::select_first(doc, "html");
  const std::string html_lang(html_element ? html_element.attr("lang").value_or("") : "");

  const std::vector<html::Node> alternate_links =
      html::select_all(doc, "link[rel~=\"alternate\"][hreflang]");
  std::vector<intl::Alternate> alternates;
  {
    auto pos = alternate_links.begin();
    const auto attr = [](html::Node element, std::string_view name) { return element.attr(name); };
    while (std::optional<intl::Alternate> alternate = next_attr(pos, alternate_links.end(), attr)) {
      alternates.push_back(std::move(*alternate));
    }
  }
  report.hreflang = alternates;

  report.h1.clear();
  {
    // What `next_text` yields over the h1 elements, with their texts taken in one walk, so that
    // headings nested inside each other cost no more than side by side.
    for (const std::string& text : html::all_texts(html::select_all(doc, "h1"))) {
      const std::string_view trimmed = html::trim(text);
      if (!trimmed.empty()) report.h1.emplace_back(trimmed);
    }
  }
  const std::int64_t h2_count = static_cast<std::int64_t>(html::select_all(doc, "h2").size());

  // Set before the checks, since the structure, script and reading steps below all use it.
  report.word_count = to_count(body_words(doc));

  const ImageCounts images = count_images(doc);
  report.image_count = images.total;
  report.images_missing_alt = images.missing_alt;

  collect_links(doc, page, report, links);
  report.social = social_preview(doc, page);

  // One scan gathers the findings of all blocks. A block that does not parse is counted and
  // skipped, so the others still contribute.
  schema::SchemaScan scan;
  std::int64_t invalid_jsonld = 0;
  for (const html::Node block : html::select_all(doc, "script[type=\"application/ld+json\"]")) {
    const std::optional<nlohmann::json> value = schema::parse_block(html::all_text(block));
    if (!value) {
      ++invalid_jsonld;
      continue;
    }
    schema::walk_jsonld(*value, scan, 0);
  }
  // Sorting brings equal types together, so each remains once. The other two lists keep their
  // order and lose only neighbouring repeats.
  std::sort(scan.types.begin(), scan.types.end());
  drop_consecutive_duplicates(scan.types);
  drop_consecutive_duplicates(scan.missing);
  drop_consecutive_duplicates(scan.recommended);
  report.jsonld_types = scan.types;
  report.entity = scan.entity;

  // Candidates from JSON-LD come first, then the meta tags, the first <time> element and the
  // response header. Each added here carries a label naming its source.
  std::vector<dates::DateCandidate> candidates = scan.dates;
  for (const std::string_view property : {"article:published_time", "article:modified_time"}) {
    const std::string selector = fmt::format("meta[property=\"{}\"]", property);
    if (std::optional<std::string> value = select_attr(doc, selector, "content")) {
      candidates.push_back(dates::DateCandidate{fmt::format("meta {}", property), *value});
    }
  }
  if (const html::Node time = html::select_first(doc, "time[datetime]")) {
    candidates.push_back(dates::DateCandidate{
        "<time> element", std::string(html::trim(time.attr("datetime").value_or("")))});
  }
  if (const std::string_view modified = html::trim(last_modified); !modified.empty()) {
    candidates.push_back(dates::DateCandidate{"Last-Modified header", std::string(modified)});
  }

  report.qa = qa_pairs(doc);

  // Joins the meta and header directives into one comma-separated list; a missing part leaves an
  // empty item, as in "noindex,".
  const std::string directives = fmt::format("{},{}", robots_meta, robots_header);
  // Views the string inside `canonical_attr`, which must stay alive and unchanged until the
  // indexing checks have run.
  const std::optional<std::string_view> canonical_view =
      canonical_attr ? std::optional<std::string_view>(*canonical_attr) : std::nullopt;

  std::vector<Check> checks;
  append(checks, meta_checks(report.title, report.meta_description, html_lang));
  append(checks, hreflang_checks(alternates, report.final_url, canonical_view, html_lang));
  append(checks, keyword_checks(report.title, report.meta_description, keyword));

  StructureFacts structure;
  structure.h1 = report.h1;
  structure.h2_count = h2_count;
  structure.word_count = report.word_count;
  structure.image_count = images.total;
  structure.images_missing_alt = images.missing_alt;
  structure.images_decorative = images.decorative;
  append(checks, structure_checks(structure));
  append(checks, social_checks(report.social));

  StructuredDataFacts structured;
  structured.jsonld_types = report.jsonld_types;
  structured.invalid_jsonld = invalid_jsonld;
  structured.missing = scan.missing;
  structured.recommended = scan.recommended;
  structured.entity = scan.entity;
  // Points into `files` without copying; null means there is no llms content.
  structured.llms = files.llms ? &*files.llms : nullptr;
  structured.has_llms_txt = report.has_llms_txt;
  structured.page_url = report.final_url;
  structured.qa_pairs = static_cast<std::int64_t>(report.qa.size());
  append(checks, structured_data_checks(structured));

  append_freshness_and_access(checks, candidates, today_day(std::chrono::system_clock::now()),
                              files, page, report.status_code);

  if (std::optional<Check> js =
          js_dependence_check(script_facts(doc), report.word_count, report.status_code)) {
    checks.push_back(std::move(*js));
  }

  ReaderView view = extract::reader_view(doc, report.word_count);
  std::vector<Passage> passages = extract::passages(view);
  // Keeps the front of the list, so the order `passages` returns decides which ones stay.
  if (passages.size() > kKeptPassages) passages.resize(kKeptPassages);

  append(checks, reading_checks(view, passages, report.word_count, report.status_code));
  append(checks, directive_checks(directives));

  IndexingFacts indexing;
  indexing.robots_meta = robots_meta;
  indexing.robots_header = robots_header;
  indexing.canonical = canonical_view;
  indexing.page_url = report.final_url;
  indexing.has_robots_txt = report.has_robots_txt;
  indexing.internal_links = report.internal_links;
  append(checks, indexing_checks(indexing));

  // Moved only now, because the reading checks above still need the view and the passages.
  report.reader = std::move(view);
  report.passages = std::move(passages);
  report.checks = std::move(checks);
}

}  // namespace tavro_mox::seo
