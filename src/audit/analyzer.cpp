#include "audit/analyzer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

#include "audit/checks/freshness.hpp"
#include "audit/checks/geo.hpp"
#include "audit/checks/indexing.hpp"
#include "audit/checks/international.hpp"
#include "audit/checks/meta.hpp"
#include "audit/checks/social.hpp"
#include "audit/checks/structure.hpp"
#include "audit/score.hpp"
#include "page/dates.hpp"
#include "page/extract.hpp"
#include "page/hreflang.hpp"
#include "page/html/selector.hpp"
#include "page/passages.hpp"
#include "page/schema.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::audit {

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

bool is_hidden_text_container(std::string_view name) {
  return name == "style" || name == "script" || name == "noscript" || name == "template";
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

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

std::int32_t to_count(std::size_t n) {
  return static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX));
}

// Visible words below the body: every text node outside style, script, noscript and template,
// each followed by one space.
std::size_t body_words(const page::html::Document& doc) {
  const page::html::Node body = page::html::select_first(doc, "body");
  if (!body) return 0;
  std::string text;
  page::html::Node node = body.first_child() ? body.next_in(body) : page::html::Node{};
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

struct ImageCounts {
  std::int32_t total = 0;
  std::int32_t missing_alt = 0;
  std::int32_t decorative = 0;
};

ImageCounts count_images(const page::html::Document& doc) {
  ImageCounts counts;
  for (const page::html::Node img : page::html::select_all(doc, "img")) {
    ++counts.total;
    const bool aria =
        iequals_ascii(tavro::text::trim_unicode(img.attr("aria-hidden").value_or("")), "true");
    const bool role = has_role_marker(img.attr("role").value_or(""));
    const std::optional<std::string_view> alt = img.attr("alt");
    if (alt) {
      if (tavro::text::trim_unicode(*alt).empty()) ++counts.decorative;
    } else if (role || aria) {
      ++counts.decorative;
    } else {
      ++counts.missing_alt;
    }
  }
  return counts;
}

void collect_links(const page::html::Document& doc, const web::url::Url& page,
                   records::PageReport& report, std::vector<std::string>& sink) {
  const std::string page_host = page.hostname();
  std::int32_t internal = 0;
  std::int32_t external = 0;
  std::vector<std::string> outbound;
  for (const page::html::Node a : page::html::select_all(doc, "a[href]")) {
    const std::string_view href = a.attr("href").value_or("");
    if (href.empty() || href.front() == '#') continue;
    std::optional<web::url::Url> link = web::url::Url::parse(href, &page);
    if (!link) continue;
    const bool web = link->scheme().starts_with("http");
    if (link->hostname() == page_host) {
      if (internal < INT32_MAX) ++internal;
      if (web) {
        link->set_hash("");
        sink.push_back(link->href());
      }
    } else if (web) {
      if (external < INT32_MAX) ++external;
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

records::SocialPreview social_preview(const page::html::Document& doc, const web::url::Url& page) {
  records::SocialPreview social;
  social.og_title =
      page::html::select_attr(doc, "meta[property=\"og:title\"]", "content").value_or("");
  social.og_description =
      page::html::select_attr(doc, "meta[property=\"og:description\"]", "content").value_or("");
  if (std::optional<std::string> image =
          page::html::select_attr(doc, "meta[property=\"og:image\"]", "content")) {
    const std::optional<web::url::Url> parsed = web::url::Url::parse(*image, &page);
    social.og_image = parsed ? parsed->href() : *image;
  }
  social.twitter_card =
      page::html::select_attr(doc, "meta[name=\"twitter:card\"]", "content").value_or("");
  social.og_site_name =
      page::html::select_attr(doc, "meta[property=\"og:site_name\"]", "content").value_or("");
  return social;
}

void drop_consecutive_duplicates(std::vector<std::string>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The element text with white space normalised, cut after `max_chars` characters. The walk stops
// once enough text is collected, so a huge container costs no more than a small one.
std::string folded_text(page::html::Node element, std::size_t max_chars) {
  std::string raw;
  std::size_t next_check = 4 * max_chars + 64;
  for (page::html::Node at = element; at; at = at.next_in(element)) {
    if (!at.is_text()) continue;
    raw += at.text();
    if (raw.size() >= next_check) {
      if (tavro::text::char_count(tavro::text::collapse_white_space(raw)) > max_chars) break;
      next_check = 2 * raw.size();
    }
  }
  std::string folded = tavro::text::collapse_white_space(raw);
  folded.resize(tavro::text::trim_unicode_end(tavro::text::first_chars(folded, max_chars)).size());
  return folded;
}

std::vector<records::QaPair> qa_pairs(const page::html::Document& doc) {
  std::vector<records::QaPair> pairs;
  const std::vector<page::html::Node> headings = page::html::select_all(doc, "h2, h3");
  const std::vector<std::string> texts =
      page::html::all_texts(headings);  // one walk, however nested
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const page::html::Node heading = headings[i];
    const std::string question(tavro::text::trim_unicode(texts[i]));
    if (!question.ends_with('?') || tavro::text::char_count(question) < 8) continue;
    std::string answer;
    for (page::html::Node sibling = heading.next_sibling(); sibling;
         sibling = sibling.next_sibling()) {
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
    if (tavro::text::char_count(trimmed) >= 20)
      pairs.push_back(records::QaPair{question, std::move(trimmed)});
  }
  return pairs;
}

void append(std::vector<records::Check>& checks, std::vector<records::Check> more) {
  for (records::Check& check : more) checks.push_back(std::move(check));
}

}  // namespace

void analyze_html(records::PageReport& report, std::string_view page_text,
                  const web::url::Url& page, std::string_view keyword,
                  std::string_view robots_header, std::string_view last_modified,
                  const web::site::SiteFiles& files, std::vector<std::string>& links) {
  const page::html::Document doc = page::html::Document::parse(page_text);
  analyze_html(report, doc, page, keyword, robots_header, last_modified, files, links);
}

void analyze_html(records::PageReport& report, const page::html::Document& doc,
                  const web::url::Url& page, std::string_view keyword,
                  std::string_view robots_header, std::string_view last_modified,
                  const web::site::SiteFiles& files, std::vector<std::string>& links) {
  report.title = std::string(
      tavro::text::trim_unicode(page::html::all_text(page::html::select_first(doc, "title"))));
  report.meta_description =
      page::html::select_attr(doc, "meta[name=description]", "content").value_or("");

  const std::optional<std::string> canonical_attr =
      page::html::select_attr(doc, "link[rel=canonical]", "href");
  report.canonical.clear();
  if (canonical_attr) {
    if (std::optional<web::url::Url> target = web::url::Url::parse(*canonical_attr, &page)) {
      report.canonical = target->href();
    }
  }

  const std::string robots_meta =
      page::html::select_attr(doc, "meta[name=robots]", "content").value_or("");
  const page::html::Node html_element = page::html::select_first(doc, "html");
  const std::string html_lang(html_element ? html_element.attr("lang").value_or("") : "");

  const std::vector<page::html::Node> alternate_links =
      page::html::select_all(doc, "link[rel~=\"alternate\"][hreflang]");
  std::vector<records::Alternate> alternates;
  {
    auto pos = alternate_links.begin();
    const auto attr = [](page::html::Node element, std::string_view name) {
      return element.attr(name);
    };
    while (std::optional<records::Alternate> alternate =
               page::next_attr(pos, alternate_links.end(), attr)) {
      alternates.push_back(std::move(*alternate));
    }
  }
  report.hreflang = alternates;

  report.h1.clear();
  {
    // What `next_text` yields over the h1 elements, with their texts taken in one walk, so that
    // headings nested inside each other cost no more than side by side.
    for (const std::string& text : page::html::all_texts(page::html::select_all(doc, "h1"))) {
      const std::string_view trimmed = tavro::text::trim_unicode(text);
      if (!trimmed.empty()) report.h1.emplace_back(trimmed);
    }
  }
  const std::int64_t h2_count = static_cast<std::int64_t>(page::html::select_all(doc, "h2").size());

  report.word_count = to_count(body_words(doc));

  const ImageCounts images = count_images(doc);
  report.image_count = images.total;
  report.images_missing_alt = images.missing_alt;

  collect_links(doc, page, report, links);
  report.social = social_preview(doc, page);

  page::SchemaScan scan;
  std::int64_t invalid_jsonld = 0;
  for (const page::html::Node block :
       page::html::select_all(doc, "script[type=\"application/ld+json\"]")) {
    const std::optional<nlohmann::json> value =
        page::parse_jsonld_block(page::html::all_text(block));
    if (!value) {
      ++invalid_jsonld;
      continue;
    }
    page::walk_jsonld(*value, scan, 0);
  }
  std::sort(scan.types.begin(), scan.types.end());
  drop_consecutive_duplicates(scan.types);
  drop_consecutive_duplicates(scan.missing);
  drop_consecutive_duplicates(scan.recommended);
  report.jsonld_types = scan.types;
  report.entity = scan.entity;

  std::vector<page::DateCandidate> candidates = scan.dates;
  for (const std::string_view property : {"article:published_time", "article:modified_time"}) {
    const std::string selector = fmt::format("meta[property=\"{}\"]", property);
    if (std::optional<std::string> value = page::html::select_attr(doc, selector, "content")) {
      candidates.push_back(page::DateCandidate{fmt::format("meta {}", property), *value});
    }
  }
  if (const page::html::Node time = page::html::select_first(doc, "time[datetime]")) {
    candidates.push_back(page::DateCandidate{
        "<time> element",
        std::string(tavro::text::trim_unicode(time.attr("datetime").value_or("")))});
  }
  if (const std::string_view modified = tavro::text::trim_unicode(last_modified);
      !modified.empty()) {
    candidates.push_back(page::DateCandidate{"Last-Modified header", std::string(modified)});
  }

  report.qa = qa_pairs(doc);

  const std::string directives = fmt::format("{},{}", robots_meta, robots_header);
  const std::optional<std::string_view> canonical_view =
      canonical_attr ? std::optional<std::string_view>(*canonical_attr) : std::nullopt;

  std::vector<records::Check> checks;
  append(checks, audit::checks::meta_checks(report.title, report.meta_description, html_lang));
  append(checks,
         audit::checks::hreflang_checks(alternates, report.final_url, canonical_view, html_lang));
  append(checks, audit::checks::keyword_checks(report.title, report.meta_description, keyword));

  audit::checks::StructureFacts structure;
  structure.h1 = report.h1;
  structure.h2_count = h2_count;
  structure.word_count = report.word_count;
  structure.image_count = images.total;
  structure.images_missing_alt = images.missing_alt;
  structure.images_decorative = images.decorative;
  append(checks, audit::checks::structure_checks(structure));
  append(checks, audit::checks::social_checks(report.social));

  audit::checks::StructuredDataFacts structured;
  structured.jsonld_types = report.jsonld_types;
  structured.invalid_jsonld = invalid_jsonld;
  structured.missing = scan.missing;
  structured.recommended = scan.recommended;
  structured.entity = scan.entity;
  structured.llms = files.llms ? &*files.llms : nullptr;
  structured.has_llms_txt = report.has_llms_txt;
  structured.page_url = report.final_url;
  structured.qa_pairs = static_cast<std::int64_t>(report.qa.size());
  append(checks, audit::checks::structured_data_checks(structured));

  audit::checks::append_freshness_and_access(
      checks, candidates, audit::checks::today_day(std::chrono::system_clock::now()), files, page,
      report.status_code);

  if (std::optional<records::Check> js = audit::checks::js_dependence_check(
          audit::checks::script_facts(doc), report.word_count, report.status_code)) {
    checks.push_back(std::move(*js));
  }

  records::ReaderView view = page::reader_view(doc, report.word_count);
  std::vector<records::Passage> passages = page::passages(view);
  if (passages.size() > kKeptPassages) passages.resize(kKeptPassages);

  append(checks,
         audit::checks::reading_checks(view, passages, report.word_count, report.status_code));
  append(checks, audit::checks::directive_checks(directives));

  audit::checks::IndexingFacts indexing;
  indexing.robots_meta = robots_meta;
  indexing.robots_header = robots_header;
  indexing.canonical = canonical_view;
  indexing.page_url = report.final_url;
  indexing.has_robots_txt = report.has_robots_txt;
  indexing.internal_links = report.internal_links;
  append(checks, audit::checks::indexing_checks(indexing));

  report.reader = std::move(view);
  report.passages = std::move(passages);
  report.checks = std::move(checks);
}

}  // namespace tavro_mox::audit
