#include "page/facts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "page/extract.hpp"
#include "page/hreflang.hpp"
#include "page/html/selector.hpp"
#include "page/passages.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::page {

namespace {

// A QA answer stops growing once it is longer than this (in characters).
constexpr std::size_t kAnswerLimit = 1200;
// The contribution that crosses that limit is kept whole, but an answer never holds more than
// this many characters: a sibling can be a container with most of the page inside it, and with
// question headings nested in sections every one of them would take a copy of all the text
// below it (a 150 KB page gave 100 MB of answers).
constexpr std::size_t kAnswerCap = 4 * kAnswerLimit;

constexpr std::string_view kAppRootSelector =
    "#root, #app, #__next, #___gatsby, #__nuxt, #svelte, app-root, [data-reactroot], [ng-app], "
    "[ng-version]";

bool is_hidden_text_container(std::string_view name) {
  return name == "style" || name == "script" || name == "noscript" || name == "template";
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

using tavro::text::is_ascii_whitespace;

bool has_role_marker(std::string_view role) {
  std::size_t i = 0;
  while (i < role.size()) {
    while (i < role.size() && is_ascii_whitespace(role[i])) ++i;
    std::size_t j = i;
    while (j < role.size() && !is_ascii_whitespace(role[j])) ++j;
    const std::string_view token = role.substr(i, j - i);
    if (tavro::text::ascii_iequals(token, "presentation")
        || tavro::text::ascii_iequals(token, "none")) {
      return true;
    }
    i = j;
  }
  return false;
}

std::int32_t to_count(std::size_t n) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// Visible words below the body: every text node outside style, script, noscript and template,
// each followed by one space.
std::size_t body_words(const html::Document& doc) {
  const html::Node body = html::select_first(doc, "body");
  if (!body) return 0;
  std::string text;
  html::Node node = body.first_child() ? body.next_in(body) : html::Node{};
  while (node) {
    bool descend = true;
    if (node.is_element() && is_hidden_text_container(node.name())) {
      descend = false;
    } else if (node.is_text()) {
      text.append(node.text());
      text.push_back(' ');
    }
    node = node.next_in(body, descend);
  }
  return tavro::text::count_words(text);
}

// The source of an image as the report lists it: resolved against the page's address, cut to
// kMissingAltSourceBytes.
std::string image_source(std::string_view src, const web::url::Url& address) {
  const std::string_view trimmed = tavro::text::trim_unicode(src);
  std::string out(trimmed);
  if (!trimmed.empty()) {
    if (std::optional<web::url::Url> url = web::url::Url::parse(trimmed, &address))
      out = url->href();
  }
  if (out.size() > kMissingAltSourceBytes) {
    std::size_t end = kMissingAltSourceBytes;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  return out;
}

ImageCounts count_images(const html::Document& doc, const web::url::Url& address) {
  ImageCounts counts;
  for (const html::Node img : html::select_all(doc, "img")) {
    ++counts.total;
    const bool aria = tavro::text::ascii_iequals(
        tavro::text::trim_unicode(img.attr("aria-hidden").value_or("")), "true");
    const bool role = has_role_marker(img.attr("role").value_or(""));
    const std::optional<std::string_view> alt = img.attr("alt");
    if (alt) {
      if (tavro::text::trim_unicode(*alt).empty()) ++counts.decorative;
    } else if (role || aria) {
      ++counts.decorative;
    } else {
      ++counts.missing_alt;
      if (counts.missing_alt_sources.size() < kMissingAltSources) {
        counts.missing_alt_sources.push_back(image_source(img.attr("src").value_or(""), address));
      }
    }
  }
  return counts;
}

LinkFacts collect_links(const html::Document& doc, const web::url::Url& address) {
  const std::string page_host = address.hostname();
  LinkFacts links;
  for (const html::Node a : html::select_all(doc, "a[href]")) {
    const std::string_view href = a.attr("href").value_or("");
    if (href.empty() || href.front() == '#') continue;
    std::optional<web::url::Url> link = web::url::Url::parse(href, &address);
    if (!link) continue;
    const bool web = link->scheme().starts_with("http");
    if (link->hostname() == page_host) {
      if (links.internal < std::numeric_limits<std::int32_t>::max()) ++links.internal;
      if (web) {
        link->set_hash("");
        links.same_site.push_back(link->href());
      }
    } else if (web) {
      if (links.external < std::numeric_limits<std::int32_t>::max()) ++links.external;
      link->set_hash("");
      if (links.outbound.size() < kOutboundLimit
          && std::find(links.outbound.begin(), links.outbound.end(), link->href())
                 == links.outbound.end()) {
        links.outbound.push_back(link->href());
      }
    }
  }
  return links;
}

records::SocialPreview social_preview(const html::Document& doc, const web::url::Url& address) {
  records::SocialPreview social;
  social.og_title = html::select_attr(doc, "meta[property=\"og:title\"]", "content").value_or("");
  social.og_description =
      html::select_attr(doc, "meta[property=\"og:description\"]", "content").value_or("");
  if (std::optional<std::string> image =
          html::select_attr(doc, "meta[property=\"og:image\"]", "content")) {
    const std::optional<web::url::Url> parsed = web::url::Url::parse(*image, &address);
    social.og_image = parsed ? parsed->href() : *image;
  }
  social.twitter_card =
      html::select_attr(doc, "meta[name=\"twitter:card\"]", "content").value_or("");
  social.og_site_name =
      html::select_attr(doc, "meta[property=\"og:site_name\"]", "content").value_or("");
  return social;
}

std::vector<records::Alternate> alternates(const html::Document& doc) {
  const std::vector<html::Node> links = html::select_all(doc, "link[rel~=\"alternate\"][hreflang]");
  std::vector<records::Alternate> out;
  auto pos = links.begin();
  const auto attr = [](html::Node element, std::string_view name) { return element.attr(name); };
  while (std::optional<records::Alternate> alternate = next_attr(pos, links.end(), attr)) {
    out.push_back(std::move(*alternate));
  }
  return out;
}

// What `next_text` yields over the h1 elements, with their texts taken in one walk, so that
// headings nested inside each other cost no more than side by side.
std::vector<std::string> h1_texts(const html::Document& doc) {
  std::vector<std::string> out;
  for (const std::string& text : html::all_texts(html::select_all(doc, "h1"))) {
    const std::string_view trimmed = tavro::text::trim_unicode(text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

void drop_consecutive_duplicates(std::vector<std::string>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Every JSON-LD block of the page walked into one scan; blocks that are not JSON are counted.
void scan_jsonld(const html::Document& doc, PageFacts& facts) {
  for (const html::Node block : html::select_all(doc, "script[type=\"application/ld+json\"]")) {
    const std::optional<nlohmann::json> value = parse_jsonld_block(html::all_text(block));
    if (!value) {
      ++facts.invalid_jsonld;
      continue;
    }
    walk_jsonld(*value, facts.schema, 0);
  }
  std::sort(facts.schema.types.begin(), facts.schema.types.end());
  drop_consecutive_duplicates(facts.schema.types);
  drop_consecutive_duplicates(facts.schema.missing);
  drop_consecutive_duplicates(facts.schema.recommended);
}

std::vector<DateCandidate> date_candidates(const html::Document& doc, const SchemaScan& schema) {
  std::vector<DateCandidate> candidates = schema.dates;
  for (const std::string_view property : {"article:published_time", "article:modified_time"}) {
    const std::string selector = fmt::format("meta[property=\"{}\"]", property);
    if (std::optional<std::string> value = html::select_attr(doc, selector, "content")) {
      candidates.push_back(DateCandidate{fmt::format("meta {}", property), *value});
    }
  }
  if (const html::Node time = html::select_first(doc, "time[datetime]")) {
    candidates.push_back(DateCandidate{"<time> element", std::string(tavro::text::trim_unicode(
                                                             time.attr("datetime").value_or("")))});
  }
  return candidates;
}

// What separates two pieces of text that elements of a layout hold apart: nothing inside a run of
// text, a space between blocks, a bar between the cells of a table row, and a semicolon between
// rows and list items, so that an answer laid out as a table or a list reads as one.
enum class Break : std::uint8_t { none, space, cell, row };

Break break_before(std::string_view name) {
  if (name == "td" || name == "th") return Break::cell;
  if (name == "tr" || name == "li" || name == "dt" || name == "dd") return Break::row;
  static constexpr std::string_view kBlocks[] = {
      "p",      "div",        "br",         "ul",      "ol",      "dl",      "table",   "thead",
      "tbody",  "tfoot",      "caption",    "section", "article", "aside",   "header",  "footer",
      "figure", "figcaption", "blockquote", "pre",     "address", "details", "summary", "hr",
      "h1",     "h2",         "h3",         "h4",      "h5",      "h6"};
  return std::ranges::find(kBlocks, name) != std::end(kBlocks) ? Break::space : Break::none;
}

std::string_view break_text(Break b) {
  switch (b) {
    case Break::none:
      return "";
    case Break::space:
      return " ";
    case Break::cell:
      return " | ";
    case Break::row:
      return "; ";
  }
  return "";
}

// The element text with white space normalised and the pieces that its blocks, table cells and
// list items hold apart kept apart (see Break), cut after `max_chars` characters. The walk stops
// once enough text is collected, so a huge container costs no more than a small one.
std::string folded_text(html::Node element, std::size_t max_chars) {
  std::string raw;
  Break pending = Break::none;
  std::size_t next_check = 4 * max_chars + 64;
  for (html::Node at = element; at; at = at.next_in(element)) {
    if (at.is_element()) {
      if (at != element) pending = std::max(pending, break_before(at.name()));
      continue;
    }
    if (!at.is_text()) continue;
    const std::string_view text = at.text();
    if (tavro::text::trim_unicode(text).empty()) {
      raw += text;
      continue;
    }
    // A break goes between two pieces of text, never before the first; a row or list item that
    // ends its own sentence needs no semicolon after it.
    const std::string_view before = tavro::text::trim_unicode(raw);
    if (pending != Break::none && !before.empty()) {
      const bool closed =
          pending == Break::row
          && std::string_view(".!?;:").find(before.back()) != std::string_view::npos;
      raw += closed ? std::string_view(" ") : break_text(pending);
    }
    pending = Break::none;
    raw += text;
    if (raw.size() >= next_check) {
      if (tavro::text::char_count(tavro::text::collapse_white_space(raw)) > max_chars) break;
      next_check = 2 * raw.size();
    }
  }
  std::string folded = tavro::text::collapse_white_space(raw);
  folded.resize(tavro::text::trim_unicode_end(tavro::text::first_chars(folded, max_chars)).size());
  return folded;
}

std::vector<records::QaPair> qa_pairs(const html::Document& doc) {
  std::vector<records::QaPair> pairs;
  const std::vector<html::Node> headings = html::select_all(doc, "h2, h3");
  const std::vector<std::string> texts = html::all_texts(headings);  // one walk, however nested
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const html::Node heading = headings[i];
    const std::string question(tavro::text::trim_unicode(texts[i]));
    if (!question.ends_with('?') || tavro::text::char_count(question) < 8) continue;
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
      if (tavro::text::char_count(answer) > kAnswerLimit) {
        answer.resize(
            tavro::text::trim_unicode_end(tavro::text::first_chars(answer, kAnswerCap)).size());
        break;
      }
    }
    std::string trimmed(tavro::text::trim_unicode(answer));
    if (tavro::text::char_count(trimmed) >= 20) {
      pairs.push_back(records::QaPair{question, std::move(trimmed)});
    }
  }
  return pairs;
}

}  // namespace

ScriptFacts script_facts(const html::Document& doc) {
  ScriptFacts facts;
  facts.script_files = static_cast<std::int64_t>(html::select_all(doc, "script[src]").size());
  facts.app_root = !html::select_first(doc, kAppRootSelector).is_null();
  for (html::Node noscript : html::select_all(doc, "noscript")) {
    if (tavro::text::ascii_lower(html::all_text(noscript)).find("javascript")
        != std::string::npos) {
      facts.noscript_hint = true;
      break;
    }
  }
  return facts;
}

PageFacts read_facts(const html::Document& doc, const web::url::Url& address) {
  PageFacts facts;
  facts.title =
      std::string(tavro::text::trim_unicode(html::all_text(html::select_first(doc, "title"))));
  facts.meta_description = html::select_attr(doc, "meta[name=description]", "content").value_or("");

  facts.canonical_href = html::select_attr(doc, "link[rel=canonical]", "href");
  if (facts.canonical_href) {
    if (std::optional<web::url::Url> target =
            web::url::Url::parse(*facts.canonical_href, &address)) {
      facts.canonical = target->href();
    }
  }

  facts.robots_meta = html::select_attr(doc, "meta[name=robots]", "content").value_or("");
  const html::Node html_element = html::select_first(doc, "html");
  facts.html_lang = std::string(html_element ? html_element.attr("lang").value_or("") : "");
  facts.alternates = alternates(doc);
  facts.h1 = h1_texts(doc);
  facts.h2_count = static_cast<std::int64_t>(html::select_all(doc, "h2").size());
  facts.word_count = to_count(body_words(doc));
  facts.images = count_images(doc, address);
  facts.links = collect_links(doc, address);
  facts.social = social_preview(doc, address);
  scan_jsonld(doc, facts);
  facts.dates = date_candidates(doc, facts.schema);
  facts.qa = qa_pairs(doc);
  facts.scripts = script_facts(doc);

  facts.reader = reader_view(doc, facts.word_count);
  facts.passages = passages(facts.reader);
  if (facts.passages.size() > kKeptPassages) facts.passages.resize(kKeptPassages);
  return facts;
}

}  // namespace tavro_mox::page
