#include "audit/checks/geo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audit/analyzer.hpp"
#include "audit/check.hpp"
#include "audit/checks/common.hpp"
#include "page/html/selector.hpp"
#include "tavro/text.hpp"
#include "web/url/keys.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr std::string_view kGeo = "geo";

constexpr std::string_view kAppRootSelector =
    "#root, #app, #__next, #___gatsby, #__nuxt, #svelte, app-root, [data-reactroot], [ng-app], "
    "[ng-version]";

// Passages at or above this score stand alone as an answer.
constexpr std::int32_t kQuotableScore = 70;

std::string_view plural(std::int64_t n) {
  return n == 1 ? "" : "s";
}

bool contains_ascii_ci(std::string_view text, std::string_view lower_needle) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lowered.find(lower_needle) != std::string::npos;
}

records::Check jsonld_check(const StructuredDataFacts& facts) {
  const std::int64_t v = facts.invalid_jsonld;
  std::string note;
  if (v == 1) {
    note = " One JSON-LD block is not valid JSON and is ignored.";
  } else if (v > 1) {
    note = fmt::format(" {} JSON-LD blocks are not valid JSON and are ignored.", v);
  }
  constexpr std::string_view id = "jsonld";
  constexpr std::string_view label = "Structured data (JSON-LD)";
  if (!facts.jsonld_types.empty()) {
    return new_owned_check(
        id, kGeo, label, v == 0 ? "pass" : "warn",
        fmt::format("Schema types: {}.{}", fmt::join(facts.jsonld_types, ", "), note), 8);
  }
  if (v > 0) {
    return new_owned_check(
        id, kGeo, label, "fail",
        fmt::format("The page's JSON-LD is not valid JSON, so engines see none.{}", note), 8);
  }
  return new_check(id, kGeo, label, "fail",
                   "No JSON-LD — AI engines can't parse entities reliably.", 8);
}

records::Check schema_complete_check(const StructuredDataFacts& facts) {
  constexpr std::string_view id = "schema_complete";
  constexpr std::string_view label = "Structured data complete";
  if (!facts.missing.empty()) {
    return new_owned_check(
        id, kGeo, label, "fail",
        fmt::format("Required properties missing — the entity is unusable without them: {}.",
                    join_list(facts.missing)),
        5);
  }
  if (!facts.recommended.empty()) {
    return new_owned_check(id, kGeo, label, "warn",
                           fmt::format("Usable, but recommended properties are missing: {}.",
                                       join_list(facts.recommended)),
                           5);
  }
  return new_check(id, kGeo, label, "pass",
                   "Every declared type carries its required and recommended properties.", 5);
}

bool usable_llms(const web::site::LlmsTxt* llms) {
  return llms != nullptr && !llms->title.empty() && !llms->links.empty();
}

records::Check llms_txt_check(const StructuredDataFacts& facts) {
  constexpr std::string_view id = "llms_txt";
  constexpr std::string_view label = "llms.txt manifest";
  const web::site::LlmsTxt* llms = facts.llms;
  if (llms == nullptr) {
    return new_check(id, kGeo, label, "warn",
                     facts.has_llms_txt
                         ? "/llms.txt responded but could not be read as text (check its content "
                           "type)."
                         : "No /llms.txt — add one to steer AI assistants.",
                     6);
  }
  if (usable_llms(llms)) {
    const auto links = static_cast<std::int64_t>(llms->links.size());
    const auto described =
        std::count_if(llms->links.begin(), llms->links.end(),
                      [](const web::site::LlmsLink& l) { return !l.description.empty(); });
    const bool listed = web::url::url_listed(llms->links, facts.page_url);
    return new_owned_check(
        id, kGeo, label, "pass",
        fmt::format("/llms.txt «{}» lists {} page{}, {} with a description{}.",
                    tavro::text::truncate_chars(llms->title, 40), links, plural(links), described,
                    listed ? "; this page is among them" : ""),
        6);
  }
  const std::string_view what = !llms->title.empty() ? "lists no links"
                                : !llms->links.empty()
                                    ? "has no `# Title` line"
                                    : "has neither a `# Title` line nor any links";
  return new_owned_check(id, kGeo, label, "warn",
                         fmt::format("/llms.txt exists but {} — assistants cannot use it.", what),
                         6);
}

records::Check entity_check(const records::EntityFacts& entity) {
  constexpr std::string_view id = "entity";
  constexpr std::string_view label = "Publisher entity declared";
  if (!entity.org_name.empty()) {
    std::vector<std::string_view> missing;
    if (entity.org_url.empty()) missing.push_back("url");
    if (!entity.has_logo) missing.push_back("logo");
    if (entity.same_as.empty()) missing.push_back("sameAs profile links");
    if (missing.empty()) {
      const auto n = static_cast<std::int64_t>(entity.same_as.size());
      return new_owned_check(
          id, kGeo, label, "pass",
          fmt::format("«{}» is declared as an Organization with url, logo and {} sameAs link{}.",
                      entity.org_name, n, plural(n)),
          4);
    }
    return new_owned_check(
        id, kGeo, label, "warn",
        fmt::format("«{}» is declared as an Organization but without {} — engines resolve who is "
                    "behind a page from a stable name, a canonical url and sameAs links.",
                    entity.org_name, fmt::join(missing, ", ")),
        4);
  }
  if (!entity.site_name.empty()) {
    return new_owned_check(id, kGeo, label, "warn",
                           fmt::format("Only a WebSite «{}» is declared. Add an Organization "
                                       "(name, url, logo, sameAs) so engines know who publishes "
                                       "the page.",
                                       entity.site_name),
                           4);
  }
  return new_check(id, kGeo, label, "warn",
                   "No Organization declared in JSON-LD — engines cannot resolve who is behind "
                   "the page, so nothing they learn here accrues to you.",
                   4);
}

}  // namespace

std::vector<records::Check> structured_data_checks(const StructuredDataFacts& facts) {
  std::vector<records::Check> checks;
  checks.push_back(jsonld_check(facts));
  if (!facts.jsonld_types.empty()) checks.push_back(schema_complete_check(facts));

  checks.push_back(llms_txt_check(facts));
  if (usable_llms(facts.llms)) {
    if (web::url::url_listed(facts.llms->links, facts.page_url)) {
      checks.push_back(new_check("llms_lists_page", kGeo, "Listed in llms.txt", "pass",
                                 "This page is one of the entries llms.txt points assistants at.",
                                 2));
    } else {
      checks.push_back(new_owned_check(
          "llms_lists_page", kGeo, "Listed in llms.txt", "warn",
          fmt::format("This page is not among the {} entries in /llms.txt. If assistants should "
                      "find it, list it there.",
                      facts.llms->links.size()),
          2));
    }
  }

  if (facts.qa_pairs > 0) {
    checks.push_back(new_owned_check(
        "qa", kGeo, "Answer-style headings", "pass",
        fmt::format("{} question-style headings aid AI extraction.", facts.qa_pairs), 5));
  } else {
    checks.push_back(new_check("qa", kGeo, "Answer-style headings", "warn",
                               "No question-style headings — add Q&A framing for GEO.", 5));
  }

  constexpr std::string_view kCitable[] = {"NewsArticle", "FAQPage", "Article", "HowTo", "QAPage"};
  const bool citable = std::any_of(
      facts.jsonld_types.begin(), facts.jsonld_types.end(), [&](const std::string& type) {
        return std::find(std::begin(kCitable), std::end(kCitable), type) != std::end(kCitable);
      });
  if (citable) {
    checks.push_back(new_check("geo_schema", kGeo, "Citable schema type", "pass",
                               "Article/FAQ/HowTo schema makes the page citable by LLMs.", 5));
  } else {
    checks.push_back(new_check("geo_schema", kGeo, "Citable schema type", "warn",
                               "Add FAQPage / Article / HowTo schema for AI citations.", 5));
  }

  checks.push_back(entity_check(facts.entity));
  return checks;
}

ScriptFacts script_facts(const page::html::Document& doc) {
  ScriptFacts facts;
  facts.script_files = static_cast<std::int64_t>(page::html::select_all(doc, "script[src]").size());
  facts.app_root = !page::html::select_first(doc, kAppRootSelector).is_null();
  for (page::html::Node noscript : page::html::select_all(doc, "noscript")) {
    if (contains_ascii_ci(page::html::all_text(noscript), "javascript")) {
      facts.noscript_hint = true;
      break;
    }
  }
  return facts;
}

std::optional<records::Check> js_dependence_check(const ScriptFacts& facts, std::int64_t word_count,
                                                  std::uint16_t status_code) {
  if (status_code >= 400) return std::nullopt;
  constexpr std::string_view id = "js_dependence";
  constexpr std::string_view label = "Content without JavaScript";
  const std::int64_t w = word_count;
  const std::int64_t s = facts.script_files;
  auto pass = [&] {
    return new_owned_check(
        id, kGeo, label, "pass",
        fmt::format("{} words are in the HTML itself, readable without JavaScript.", w), 6);
  };
  auto fail = [&](std::string_view note) {
    return new_owned_check(id, kGeo, label, "fail",
                           fmt::format("{} words in the HTML and {} script file{}{} — AI crawlers "
                                       "do not run JavaScript, so this is all they see.",
                                       w, s, plural(s), note),
                           6);
  };
  if (w >= 50) {
    if (w < 150 && (facts.app_root || facts.noscript_hint)) {
      return new_owned_check(id, kGeo, label, "warn",
                             fmt::format("Only {} words in the HTML behind a JavaScript app root "
                                         "— make sure the main content is server-rendered.",
                                         w),
                             6);
    }
    return pass();
  }
  if (facts.app_root) return fail(", with an app root waiting to be filled");
  if (facts.noscript_hint || s > 0) return fail("");
  return pass();
}

std::vector<records::Check> reading_checks(const records::ReaderView& view,
                                           std::span<const records::Passage> passages,
                                           std::int64_t word_count, std::uint16_t status_code) {
  std::vector<records::Check> checks;
  if (status_code >= 400) return checks;

  constexpr std::string_view kQuotable = "quotable";
  constexpr std::string_view kQuotableLabel = "Quotable passages";
  if (passages.empty()) {
    checks.push_back(new_check(
        kQuotable, kGeo, kQuotableLabel, "fail",
        "No paragraph text in the main content — nothing an answer engine could quote.", 5));
  } else {
    const records::Passage& best = passages.front();
    const std::int32_t b = best.score;
    if (b >= kQuotableScore) {
      const auto k = std::count_if(passages.begin(), passages.end(), [](const records::Passage& p) {
        return p.score >= kQuotableScore;
      });
      checks.push_back(new_owned_check(
          kQuotable, kGeo, kQuotableLabel, "pass",
          fmt::format("{} passage{} stand{} alone as an answer (best {}/100): «{}»", k, plural(k),
                      k == 1 ? "s" : "", b, tavro::text::truncate_chars(best.text, 90)),
          5));
    } else if (b >= 40) {
      checks.push_back(new_owned_check(
          kQuotable, kGeo, kQuotableLabel, "warn",
          fmt::format("Best passage scores {}/100 — {}.", b, fmt::join(best.gaps, "; ")), 5));
    } else {
      checks.push_back(new_owned_check(
          kQuotable, kGeo, kQuotableLabel, "fail",
          fmt::format("No paragraph stands on its own as an answer (best {}/100) — {}.", b,
                      fmt::join(best.gaps, "; ")),
          5));
    }
  }

  // The earliest block an engine could answer from: a question heading or a quotable passage.
  std::optional<std::int32_t> position;
  auto consider = [&](std::int32_t tokens) {
    if (!position || tokens < *position) position = tokens;
  };
  for (const records::ReaderBlock& block : view.blocks) {
    if (block.is_question) consider(block.tokens_before);
  }
  for (const records::Passage& passage : passages) {
    if (passage.score < kQuotableScore || passage.index < 0) continue;
    const auto index = static_cast<std::size_t>(passage.index);
    if (index < view.blocks.size()) consider(view.blocks[index].tokens_before);
  }
  if (position) {
    const std::int32_t p = *position;
    const std::int32_t budget = view.budget_tokens;
    if (p < budget) {
      checks.push_back(new_owned_check(
          "answer_position", kGeo, "Answer within the reading budget", "pass",
          fmt::format("The first answer-ready passage starts at ≈{} tokens, inside the ≈{} an "
                      "engine typically reads.",
                      p, budget),
          4));
    } else {
      checks.push_back(new_owned_check(
          "answer_position", kGeo, "Answer within the reading budget", "warn",
          fmt::format("The first answer-ready passage starts at ≈{} tokens — beyond the ≈{} many "
                      "engines read before they stop. Move it up, or it is never seen.",
                      p, budget),
          4));
    }
  }

  if (word_count >= 50) {
    const double ratio = static_cast<double>(view.words) / static_cast<double>(word_count) * 100.0;
    const auto r = static_cast<std::int64_t>(std::round(ratio));
    std::string_view status;
    std::string_view phrase;
    if (r >= 60) {
      status = "pass";
      phrase = "is main content";
    } else if (r >= 35) {
      status = "warn";
      phrase =
          "is main content; the rest is navigation, footers or banners that engines discard, "
          "which dilutes extraction";
    } else {
      status = "fail";
      phrase =
          "is main content — the page is mostly chrome, and extractors may pick the wrong block";
    }
    checks.push_back(new_owned_check(
        "signal_noise", kGeo, "Signal to noise", status,
        fmt::format("{}% of the visible text {} (taken from {}).", r, phrase, view.source), 3));
  }
  return checks;
}

std::vector<records::Check> directive_checks(std::string_view directives) {
  std::vector<records::Check> checks;
  if (has_directive(directives, "nosnippet", "max-snippet:0")) {
    checks.push_back(new_check("snippet", kGeo, "Quotable (snippets allowed)", "fail",
                               "nosnippet / max-snippet:0 is set — engines may show no text from "
                               "this page, and Google excludes it from AI Overviews.",
                               5));
  } else {
    checks.push_back(new_check("snippet", kGeo, "Quotable (snippets allowed)", "pass",
                               "No snippet restriction; answer engines may quote the page.", 5));
  }
  if (has_directive(directives, "noai", "noimageai")) {
    checks.push_back(new_check("noai", kGeo, "AI usage directive", "info",
                               "A noai directive asks AI systems not to use this content. That is "
                               "a deliberate opt-out; absence from AI answers is its intended "
                               "effect.",
                               0));
  }
  return checks;
}

}  // namespace tavro_mox::audit::checks
