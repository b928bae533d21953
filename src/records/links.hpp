#pragma once

// The records of the internal-link planner: the plan (`links::LinkPlan`) with its suggestions and
// per-page outcomes, and the "links" event payload (`links::LinkProgress`).
//
// A plan is stored as compact JSON in the `payload` column of `link_plans`. No stored field is
// required: an absent field, or a missing trailing element of a positional array, takes its
// empty value, and a `null` float (a NaN or infinity written out) reads as 0.0, so a stored plan
// never becomes unreadable through one odd number. `LinkProgress` is only ever sent.

#include <cstdint>
#include <string>
#include <vector>

#include "records/open_word.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// One proposed internal link from a source page to a target page.
struct LinkSuggestion {
  std::int64_t source_page_id = 0;
  std::string source_url;
  std::string source_title;
  std::string target_url;
  std::string target_title;
  std::string anchor;  // a phrase of the source copy; empty: add a sentence with the link
  double link_confidence = 0;
  double anchor_confidence = 0;  // -1 when `anchor` is empty
  std::vector<std::string> evidence;

  friend bool operator==(const LinkSuggestion&, const LinkSuggestion&) = default;
};

// The planner's conclusion for one page: links suggested, none of the candidates fits, no
// candidates, skipped (an error page), or the judge failed.
enum class OutcomeStatus { suggested, nothing_fits, no_candidates, skipped, failed };

constexpr auto describe(tavro::codec::type_t<OutcomeStatus>) {
  using namespace tavro::codec;
  return enumeration<OutcomeStatus>("OutcomeStatus", "suggested", "nothing_fits", "no_candidates",
                                    variant("skipped", "An error page."), "failed")
      .in("tavro_mox::links")
      .doc("The planner's conclusion for one page.");
}

// What a "links" event reports: a page planned, or the end of the plan.
enum class LinkProgressKind { page, done };

constexpr auto describe(tavro::codec::type_t<LinkProgressKind>) {
  return tavro::codec::enumeration<LinkProgressKind>("LinkProgressKind", "page", "done")
      .in("tavro_mox::links")
      .doc("What a `links` event reports: a page planned, or the end.");
}

// The planner's conclusion for one page.
struct PageOutcome {
  std::int64_t page_id = 0;
  std::string url;
  std::string title;
  std::int32_t candidates = 0;
  std::int32_t suggested = 0;
  tavro::codec::OpenEnum<OutcomeStatus> status;  // a word a later version wrote is kept as read
  std::string error;

  friend bool operator==(const PageOutcome&, const PageOutcome&) = default;
};

// One internal-link plan over one crawl.
struct LinkPlan {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t crawl_id = 0;
  std::string model;
  std::int32_t pages = 0;
  std::int32_t pages_with_links = 0;
  std::int32_t pages_nothing_fits = 0;
  std::int32_t pages_no_candidates = 0;
  std::int32_t pages_failed = 0;
  std::vector<LinkSuggestion> suggestions;
  std::vector<PageOutcome> outcomes;
  std::int64_t input_tokens = 0;
  double cost_usd = 0;
  std::int64_t elapsed_ms = 0;
  std::string created_at;

  friend bool operator==(const LinkPlan&, const LinkPlan&) = default;
};

// The payload of the "links" event. The page ignores a kind it does not know.
struct LinkProgress {
  tavro::codec::OpenEnum<LinkProgressKind> kind;
  std::string url;
  std::int64_t done = 0;
  std::int64_t total = 0;

  friend bool operator==(const LinkProgress&, const LinkProgress&) = default;
};

constexpr auto describe(tavro::codec::type_t<LinkSuggestion>) {
  using namespace tavro::codec;
  using S = LinkSuggestion;
  return record<S>(
             "LinkSuggestion",
             field<&S::source_page_id>("source_page_id",
                                       doc("The `crawl_pages` row of the source, so the UI can "
                                           "open its report.")),
             field<&S::source_url>("source_url"), field<&S::source_title>("source_title"),
             field<&S::target_url>("target_url"), field<&S::target_title>("target_title"),
             field<&S::anchor>(
                 "anchor",
                 doc("A phrase already in the source copy to make the link, or empty: then the\n"
                     "proposal is to add a sentence.")),
             field<&S::link_confidence>("link_confidence", null_as_default),
             field<&S::anchor_confidence>("anchor_confidence", null_as_default,
                                          doc("`-1` when there was no phrase to judge.")),
             field<&S::evidence>("evidence",
                                 doc("The target's title words the source text mentions: the "
                                     "code's evidence.")))
      .record_default()
      .in("tavro_mox::links")
      .doc("One proposed link.");
}

constexpr auto describe(tavro::codec::type_t<PageOutcome>) {
  using namespace tavro::codec;
  using O = PageOutcome;
  return record<O>("PageOutcome", field<&O::page_id>("page_id"), field<&O::url>("url"),
                   field<&O::title>("title"), field<&O::candidates>("candidates"),
                   field<&O::suggested>("suggested"),
                   field<&O::status>("status", doc("`suggested`, `nothing_fits`, "
                                                   "`no_candidates`, `skipped` (error page), "
                                                   "`failed`.")),
                   field<&O::error>("error"))
      .record_default()
      .in("tavro_mox::links")
      .doc("What happened to one source page.");
}

constexpr auto describe(tavro::codec::type_t<LinkPlan>) {
  using namespace tavro::codec;
  using P = LinkPlan;
  return record<P>("LinkPlan", field<&P::id>("id"), field<&P::project_id>("project_id"),
                   field<&P::crawl_id>("crawl_id"), field<&P::model>("model"),
                   field<&P::pages>("pages"), field<&P::pages_with_links>("pages_with_links"),
                   field<&P::pages_nothing_fits>("pages_nothing_fits"),
                   field<&P::pages_no_candidates>("pages_no_candidates"),
                   field<&P::pages_failed>("pages_failed"), field<&P::suggestions>("suggestions"),
                   field<&P::outcomes>("outcomes"), field<&P::input_tokens>("input_tokens"),
                   field<&P::cost_usd>("cost_usd", null_as_default),
                   field<&P::elapsed_ms>("elapsed_ms"), field<&P::created_at>("created_at"))
      .record_default()
      .in("tavro_mox::links")
      .doc("The whole plan, as stored and shown.");
}

constexpr auto describe(tavro::codec::type_t<LinkProgress>) {
  using namespace tavro::codec;
  using L = LinkProgress;
  return record<L>("LinkProgress", field<&L::kind>("kind"), field<&L::url>("url"),
                   field<&L::done>("done"), field<&L::total>("total"))
      .in("tavro_mox::links")
      .doc("Progress of link planning on the `links` channel.");
}

}  // namespace tavro_mox::records
