/*
 * Turns facts already gathered about a page into check records, each a verdict with a message,
 * without fetching or parsing anything itself. The four public functions can be called in whatever
 * order the caller likes, since they share nothing but constants and small helpers. The
 * structured-data group runs its helpers in a fixed order, and one test of whether llms.txt is
 * usable decides both the wording of that verdict and whether the listing check is issued. The
 * reading group relies on its passages being sorted best first and on their indexes pointing into
 * the blocks of the same view.
 */
#include "audit/checks/geo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audit/check.hpp"
#include "audit/checks/common.hpp"
#include "tavro/text.hpp"
#include "web/url/keys.hpp"

namespace tavro_mox::audit::checks {
namespace {

// Being constexpr, these lookups are settled at compile time. The functions below hand an entry to
// make together with the status and message of the outcome.
constexpr CheckMeta kJsonLd = catalogue_entry("jsonld");
constexpr CheckMeta kSchemaComplete = catalogue_entry("schema_complete");
constexpr CheckMeta kLlmsTxt = catalogue_entry("llms_txt");
constexpr CheckMeta kLlmsListsPage = catalogue_entry("llms_lists_page");
constexpr CheckMeta kQa = catalogue_entry("qa");
constexpr CheckMeta kGeoSchema = catalogue_entry("geo_schema");
constexpr CheckMeta kEntity = catalogue_entry("entity");
constexpr CheckMeta kJsDependence = catalogue_entry("js_dependence");
constexpr CheckMeta kQuotable = catalogue_entry("quotable");
constexpr CheckMeta kAnswerPosition = catalogue_entry("answer_position");
constexpr CheckMeta kSignalNoise = catalogue_entry("signal_noise");
constexpr CheckMeta kSnippet = catalogue_entry("snippet");
constexpr CheckMeta kNoAi = catalogue_entry("noai");

// Passages at or above this score stand alone as an answer.
constexpr std::int32_t kQuotableScore = 70;

// Only exactly 1 gets the bare noun, so a count of 0 reads "0 pages".
std::string_view plural(std::int64_t n) {
  return n == 1 ? "" : "s";
}

// Types that were found outweigh broken blocks. With the single type Article and 2 invalid blocks
// the result is a warning reading "Schema types: Article. 2 JSON-LD blocks are not valid JSON and
// are ignored." Without a type the check fails, and the invalid count only selects which message
// explains why.
records::Check jsonld_check(const StructuredDataFacts& facts) {
  const std::int64_t v = facts.invalid_jsonld;
  // Stays empty when no block is invalid. Otherwise it starts with a space, because the messages
  // below append it straight after a full stop.
  std::string note;
  if (v == 1) {
    note = " One JSON-LD block is not valid JSON and is ignored.";
  } else if (v > 1) {
    note = fmt::format(" {} JSON-LD blocks are not valid JSON and are ignored.", v);
  }
  if (!facts.jsonld_types.empty()) {
    return make(kJsonLd, v == 0 ? Status::pass : Status::warn,
                fmt::format("Schema types: {}.{}", fmt::join(facts.jsonld_types, ", "), note));
  }
  if (v > 0) {
    return make(kJsonLd, Status::fail,
                fmt::format("The page's JSON-LD is not valid JSON, so engines see none.{}", note));
  }
  return make(kJsonLd, Status::fail, "No JSON-LD — AI engines can't parse entities reliably.");
}

// Missing required properties win: while there are some, the recommended ones are not mentioned.
// Two empty lists give a pass, so the caller has to make sure that at least one type was declared,
// otherwise the pass would speak of types that do not exist.
records::Check schema_complete_check(const StructuredDataFacts& facts) {
  if (!facts.missing.empty()) {
    return make(
        kSchemaComplete, Status::fail,
        fmt::format("Required properties missing — the entity is unusable without them: {}.",
                    join_list(facts.missing)));
  }
  if (!facts.recommended.empty()) {
    return make(kSchemaComplete, Status::warn,
                fmt::format("Usable, but recommended properties are missing: {}.",
                            join_list(facts.recommended)));
  }
  return make(kSchemaComplete, Status::pass,
              "Every declared type carries its required and recommended properties.");
}

// Needs both a title and at least one link. The null test comes first so that the other two cannot
// dereference a null pointer, and callers may use the pointer once this has returned true.
bool usable_llms(const web::site::LlmsTxt* llms) {
  return llms != nullptr && !llms->title.empty() && !llms->links.empty();
}

// A null pointer covers two situations that has_llms_txt tells apart: the address answered with
// something unreadable, or there is no such file. Both warn, as do the incomplete files further
// down; only a usable file passes.
records::Check llms_txt_check(const StructuredDataFacts& facts) {
  const web::site::LlmsTxt* llms = facts.llms;
  if (llms == nullptr) {
    return make(kLlmsTxt, Status::warn,
                facts.has_llms_txt
                    ? "/llms.txt responded but could not be read as text (check its content type)."
                    : "No /llms.txt — add one to steer AI assistants.");
  }
  if (usable_llms(llms)) {
    const auto links = static_cast<std::int64_t>(llms->links.size());
    const auto described =
        std::count_if(llms->links.begin(), llms->links.end(),
                      [](const web::site::LlmsLink& l) { return !l.description.empty(); });
    // The same lookup is made in structured_data_checks for the separate listing check. Keep the
    // two alike, or this message and that verdict could contradict each other.
    const bool listed = web::url::url_listed(llms->links, facts.page_url);
    return make(kLlmsTxt, Status::pass,
                fmt::format("/llms.txt «{}» lists {} page{}, {} with a description{}.",
                            tavro::text::truncate_chars(llms->title, 40), links, plural(links),
                            described, listed ? "; this page is among them" : ""));
  }
  // Reached only when the title, the links or both are empty, so a title present here means that
  // the links are missing. The last branch is left for a file with neither.
  const std::string_view what = !llms->title.empty() ? "lists no links"
                                : !llms->links.empty()
                                    ? "has no `# Title` line"
                                    : "has neither a `# Title` line nor any links";
  return make(kLlmsTxt, Status::warn,
              fmt::format("/llms.txt exists but {} — assistants cannot use it.", what));
}

// An Organization name is what the verdict hinges on. With a name and a logo but no url and no
// sameAs links, the warning says "without url, sameAs profile links"; with all three it passes.
// The WebSite name is looked at only when there is no Organization name.
records::Check entity_check(const records::EntityFacts& entity) {
  if (!entity.org_name.empty()) {
    // Holding views is fine here because they refer to string literals, which outlive the list.
    std::vector<std::string_view> missing;
    if (entity.org_url.empty()) missing.push_back("url");
    if (!entity.has_logo) missing.push_back("logo");
    if (entity.same_as.empty()) missing.push_back("sameAs profile links");
    if (missing.empty()) {
      const auto n = static_cast<std::int64_t>(entity.same_as.size());
      return make(
          kEntity, Status::pass,
          fmt::format("«{}» is declared as an Organization with url, logo and {} sameAs link{}.",
                      entity.org_name, n, plural(n)));
    }
    return make(
        kEntity, Status::warn,
        fmt::format("«{}» is declared as an Organization but without {} — engines resolve who is "
                    "behind a page from a stable name, a canonical url and sameAs links.",
                    entity.org_name, fmt::join(missing, ", ")));
  }
  if (!entity.site_name.empty()) {
    return make(kEntity, Status::warn,
                fmt::format("Only a WebSite «{}» is declared. Add an Organization (name, url, "
                            "logo, sameAs) so engines know who publishes the page.",
                            entity.site_name));
  }
  return make(kEntity, Status::warn,
              "No Organization declared in JSON-LD — engines cannot resolve who is behind the "
              "page, so nothing they learn here accrues to you.");
}

}  // namespace

// The order of the push_back calls is the order of the result. The completeness check is left out
// when there are no types, because its empty lists would otherwise count as a pass.
std::vector<records::Check> structured_data_checks(const StructuredDataFacts& facts) {
  std::vector<records::Check> checks;
  checks.push_back(jsonld_check(facts));
  if (!facts.jsonld_types.empty()) checks.push_back(schema_complete_check(facts));

  checks.push_back(llms_txt_check(facts));
  // Besides deciding whether the listing check applies, this guards the dereference of facts.llms
  // in the block.
  if (usable_llms(facts.llms)) {
    if (web::url::url_listed(facts.llms->links, facts.page_url)) {
      checks.push_back(make(kLlmsListsPage, Status::pass,
                            "This page is one of the entries llms.txt points assistants at."));
    } else {
      checks.push_back(make(kLlmsListsPage, Status::warn,
                            fmt::format("This page is not among the {} entries in /llms.txt. If "
                                        "assistants should find it, list it there.",
                                        facts.llms->links.size())));
    }
  }

  if (facts.qa_pairs > 0) {
    checks.push_back(
        make(kQa, Status::pass,
             fmt::format("{} question-style headings aid AI extraction.", facts.qa_pairs)));
  } else {
    checks.push_back(
        make(kQa, Status::warn, "No question-style headings — add Q&A framing for GEO."));
  }

  // One exact, case-sensitive match among the page's types is enough. A type outside this list,
  // such as BlogPosting, does not count even though it is related to Article.
  constexpr std::string_view kCitable[] = {"NewsArticle", "FAQPage", "Article", "HowTo", "QAPage"};
  const bool citable = std::any_of(
      facts.jsonld_types.begin(), facts.jsonld_types.end(), [&](const std::string& type) {
        return std::find(std::begin(kCitable), std::end(kCitable), type) != std::end(kCitable);
      });
  if (citable) {
    checks.push_back(
        make(kGeoSchema, Status::pass, "Article/FAQ/HowTo schema makes the page citable by LLMs."));
  } else {
    checks.push_back(
        make(kGeoSchema, Status::warn, "Add FAQPage / Article / HowTo schema for AI citations."));
  }

  checks.push_back(entity_check(facts.entity));
  return checks;
}

// Word count is weighed first, then the signs of a scripted page. With an app root, 120 words give
// a warning and 150 pass; without an app root or noscript hint, 120 pass too. Below 50 words an
// app root, a noscript hint or a single script file is enough to fail.
std::optional<records::Check> js_dependence_check(const page::ScriptFacts& facts,
                                                  std::int64_t word_count,
                                                  std::uint16_t status_code) {
  // The text of an error response says nothing about how the real page is rendered, so no verdict
  // is given.
  if (status_code >= 400) return std::nullopt;
  const std::int64_t w = word_count;
  const std::int64_t s = facts.script_files;
  auto pass = [&] {
    return make(kJsDependence, Status::pass,
                fmt::format("{} words are in the HTML itself, readable without JavaScript.", w));
  };
  // The note is placed directly after the word "file" or "files", so it has to bring its own comma
  // and space, or be empty.
  auto fail = [&](std::string_view note) {
    return make(kJsDependence, Status::fail,
                fmt::format("{} words in the HTML and {} script file{}{} — AI crawlers do not run "
                            "JavaScript, so this is all they see.",
                            w, s, plural(s), note));
  };
  if (w >= 50) {
    if (w < 150 && (facts.app_root || facts.noscript_hint)) {
      return make(kJsDependence, Status::warn,
                  fmt::format("Only {} words in the HTML behind a JavaScript app root — make sure "
                              "the main content is server-rendered.",
                              w));
    }
    return pass();
  }
  // Tested before the weaker signs so that the message can name the app root even when script
  // files are present as well.
  if (facts.app_root) return fail(", with an app root waiting to be filled");
  if (facts.noscript_hint || s > 0) return fail("");
  // A short page with no sign of scripting is taken to be short by nature, since nothing suggests
  // that more text would appear later.
  return pass();
}

// Builds up to three verdicts, on quotable text, on its position and on the share of main content.
// Position and share are judged independently of the first verdict, so a page without passages can
// still get a position from a question heading.
std::vector<records::Check> reading_checks(const records::ReaderView& view,
                                           std::span<const records::Passage> passages,
                                           std::int64_t word_count, std::uint16_t status_code) {
  std::vector<records::Check> checks;
  if (status_code >= 400) return checks;

  if (passages.empty()) {
    checks.push_back(
        make(kQuotable, Status::fail,
             "No paragraph text in the main content — nothing an answer engine could quote."));
  } else {
    // The first passage stands for the whole list only because the list is sorted best first. In
    // an unsorted list a strong passage further back would be overlooked and the page marked too
    // low.
    const records::Passage& best = passages.front();
    const std::int32_t b = best.score;
    if (b >= kQuotableScore) {
      // At least the best passage is counted, so the result is 1 or more. Scores of 82, 74 and 55
      // give "2 passages stand alone as an answer (best 82/100)".
      const auto k = std::count_if(passages.begin(), passages.end(), [](const records::Passage& p) {
        return p.score >= kQuotableScore;
      });
      checks.push_back(make(
          kQuotable, Status::pass,
          fmt::format("{} passage{} stand{} alone as an answer (best {}/100): «{}»", k, plural(k),
                      k == 1 ? "s" : "", b, tavro::text::truncate_chars(best.text, 90))));
    } else if (b >= 40) {
      // Scores from 40 to 69 warn and 39 or lower fails. Both messages list the gaps of the best
      // passage, the one that needs the least work to become quotable.
      checks.push_back(
          make(kQuotable, Status::warn,
               fmt::format("Best passage scores {}/100 — {}.", b, fmt::join(best.gaps, "; "))));
    } else {
      checks.push_back(
          make(kQuotable, Status::fail,
               fmt::format("No paragraph stands on its own as an answer (best {}/100) — {}.", b,
                           fmt::join(best.gaps, "; "))));
    }
  }

  // The earliest block an engine could answer from: a question heading or a quotable passage.
  std::optional<std::int32_t> position;
  // Keeps the smallest offset offered so far, so question headings and passages can be fed in
  // without regard to order. An unset position accepts the first value, which keeps "nothing
  // found" distinct from an offset of 0.
  auto consider = [&](std::int32_t tokens) {
    if (!position || tokens < *position) position = tokens;
  };
  for (const records::ReaderBlock& block : view.blocks) {
    if (block.is_question) consider(block.tokens_before);
  }
  // Passages are ranked by score and not by place, so the loop has to go through the whole list to
  // find the earliest. A negative index is skipped and one past the end is ignored, which keeps
  // the lookup inside view.blocks.
  for (const records::Passage& passage : passages) {
    if (passage.score < kQuotableScore || passage.index < 0) continue;
    const auto index = static_cast<std::size_t>(passage.index);
    if (index < view.blocks.size()) consider(view.blocks[index].tokens_before);
  }
  if (position) {
    const std::int32_t p = *position;
    const std::int32_t budget = view.budget_tokens;
    // The comparison is strict, as an answer starting exactly at the budget lies outside what is
    // read: with a budget of 1000, offset 999 passes and 1000 warns.
    if (p < budget) {
      checks.push_back(make(kAnswerPosition, Status::pass,
                            fmt::format("The first answer-ready passage starts at ≈{} tokens, "
                                        "inside the ≈{} an engine typically reads.",
                                        p, budget)));
    } else {
      checks.push_back(make(kAnswerPosition, Status::warn,
                            fmt::format("The first answer-ready passage starts at ≈{} tokens — "
                                        "beyond the ≈{} many engines read before they stop. Move "
                                        "it up, or it is never seen.",
                                        p, budget)));
    }
  }

  // Very short pages would give an erratic percentage. The limit also rules out a division by
  // zero.
  if (word_count >= 50) {
    const double ratio = static_cast<double>(view.words) / static_cast<double>(word_count) * 100.0;
    // The verdict uses the rounded number that the message shows, so the two agree at the limits.
    // For 179 main-content words out of 300 the ratio is about 59.7, which becomes 60 and passes.
    const auto r = static_cast<std::int64_t>(std::round(ratio));
    // Failing is the starting value; the branches for 60 and for 35 percent raise it, and the last
    // branch only sets the phrase.
    Status status = Status::fail;
    std::string_view phrase;
    if (r >= 60) {
      status = Status::pass;
      phrase = "is main content";
    } else if (r >= 35) {
      status = Status::warn;
      phrase =
          "is main content; the rest is navigation, footers or banners that engines discard, "
          "which dilutes extraction";
    } else {
      phrase =
          "is main content — the page is mostly chrome, and extractors may pick the wrong block";
    }
    checks.push_back(
        make(kSignalNoise, status,
             fmt::format("{}% of the visible text {} (taken from {}).", r, phrase, view.source)));
  }
  return checks;
}

// The snippet verdict is issued in either case, while the AI opt-out appears only when it is set
// and has no passing counterpart.
std::vector<records::Check> directive_checks(std::string_view directives) {
  std::vector<records::Check> checks;
  if (has_directive(directives, "nosnippet", "max-snippet:0")) {
    checks.push_back(make(kSnippet, Status::fail,
                          "nosnippet / max-snippet:0 is set — engines may show no text from this "
                          "page, and Google excludes it from AI Overviews."));
  } else {
    checks.push_back(
        make(kSnippet, Status::pass, "No snippet restriction; answer engines may quote the page."));
  }
  if (has_directive(directives, "noai", "noimageai")) {
    // Reported as information because opting out is the publisher's choice and should not read as
    // a defect.
    checks.push_back(make(kNoAi, Status::info,
                          "A noai directive asks AI systems not to use this content. That is a "
                          "deliberate opt-out; absence from AI answers is its intended effect."));
  }
  return checks;
}

}  // namespace tavro_mox::audit::checks
