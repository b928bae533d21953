#pragma once

// The full result of auditing one page (`PageReport`) and the stored analyses as the interface
// receives them: one with its payload (`ReportRow`), the history rows without it (`ReportMeta`,
// and `RecentItem` with the project's name). The rows are only ever sent.
//
// A page report is stored as compact JSON in the `payload` column of `reports` and
// `crawl_pages` and sent to the interface as a 38-entry MessagePack map. Reports stored by
// earlier versions may lack `links`, `canonical`, `outbound`, `social`, `resources`, `reader`,
// `passages`, `entity` and `missing_alt_sources` (also at the end of a positional array); those
// read with their empty values, and writing the report again gives all 38 fields. Every other
// field is required.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/checks.hpp"
#include "records/reader.hpp"
#include "records/resources.hpp"
#include "tavro/codec/describe.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox::records {

struct PageReport {
  std::string url;        // the address asked for
  std::string final_url;  // where the fetch ended; `url` when nothing redirected or answered
  std::string keyword;
  RecipeWord recipe;   // as asked, e.g. "audit", "ai_visibility"
  std::string locale;  // BCP 47 market tag, or empty for the page as served
  bool fetched_ok = false;
  std::uint16_t status_code = 0;  // 0 when nothing answered
  std::uint32_t elapsed_ms = 0;
  std::int32_t score = 0;
  ScoreGrade grade;
  std::string title;
  std::string meta_description;
  std::vector<std::string> h1;
  std::int32_t word_count = 0;
  std::int32_t image_count = 0;
  std::int32_t images_missing_alt = 0;
  std::int32_t internal_links = 0;
  std::int32_t external_links = 0;
  std::vector<std::string> links;  // distinct same-host URLs, fragments dropped
  std::string canonical;           // absolute rel=canonical target; empty when none
  std::vector<std::string> outbound;
  SocialPreview social;
  Resources resources;
  std::vector<std::string> jsonld_types;
  std::vector<Alternate> hreflang;
  std::vector<QaPair> qa;
  bool has_llms_txt = false;
  bool has_robots_txt = false;
  ReaderView reader;
  std::vector<Passage> passages;  // best first
  EntityFacts entity;
  std::vector<Check> checks;
  std::vector<CategoryScore> category_scores;
  std::int32_t pass = 0;
  std::int32_t warn = 0;
  std::int32_t fail = 0;
  std::string error;  // why fetching or analysing failed; empty for a completed analysis
  // The sources of the images without alt text, document order, bounded by the page facts.
  std::vector<std::string> missing_alt_sources;

  friend bool operator==(const PageReport&, const PageReport&) = default;

  // The stored encoding: one compact JSON object with the 38 fields in declaration order.
  [[nodiscard]] std::string to_json() const;
  // Reads a stored payload. Never repairs anything: a payload that does not read gives the
  // reader's error and no report.
  [[nodiscard]] static std::expected<PageReport, tavro::codec::json::Error> from_json(
      std::string_view text);
  // Appends the interface encoding (a 38-entry map) to `out`.
  [[nodiscard]] std::expected<void, tavro::codec::msgpack::EncodeError> write_msgpack(
      std::vector<std::uint8_t>& out) const;

  // What a reader of a stored payload that no longer reads answers instead: `url` and
  // `final_url` the row's address, `recipe` "audit", `grade` "F", everything else empty.
  [[nodiscard]] static PageReport placeholder(std::string url);
};

// One row of `reports` with its payload read back; only sent to the interface.
struct ReportRow {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string url;
  std::string keyword;
  RecipeWord recipe;
  std::int64_t score = 0;
  std::string created_at;  // the database's text form of the UTC time of storing
  PageReport report;

  friend bool operator==(const ReportRow&, const ReportRow&) = default;
};

constexpr auto describe(tavro::codec::type_t<PageReport>) {
  using namespace tavro::codec;
  using P = PageReport;
  return record<P>(
             "PageReport", field<&P::url>("url"), field<&P::final_url>("final_url"),
             field<&P::keyword>("keyword"), field<&P::recipe>("recipe"),
             field<&P::locale>(
                 "locale",
                 doc("Market locale the page was requested as (BCP 47), or empty for \"as "
                     "served\".\nStored so a saved report says which market it describes.")),
             field<&P::fetched_ok>("fetched_ok"), field<&P::status_code>("status_code"),
             field<&P::elapsed_ms>("elapsed_ms"), field<&P::score>("score"),
             field<&P::grade>("grade"), field<&P::title>("title"),
             field<&P::meta_description>("meta_description"), field<&P::h1>("h1"),
             field<&P::word_count>("word_count"), field<&P::image_count>("image_count"),
             field<&P::images_missing_alt>("images_missing_alt"),
             field<&P::internal_links>("internal_links"),
             field<&P::external_links>("external_links"),
             // Fields that reports of earlier versions lack read with their empty values.
             field<&P::links>(
                 "links", defaulted,
                 doc("The distinct same-host URLs the page links to (fragments dropped), so a\n"
                     "crawl can tell which pages already link where. Default for older reports.")),
             field<&P::canonical>(
                 "canonical", defaulted,
                 doc("The page's `rel=canonical` target, resolved to an absolute URL; empty when\n"
                     "it has none. Kept so a monitor can tell when the canonical changes.")),
             field<&P::outbound>(
                 "outbound", defaulted,
                 doc("Distinct outbound http(s) links (fragments dropped), for the link check.")),
             field<&P::social>(
                 "social", defaulted,
                 doc("The page as a share card shows it: OpenGraph, with the image resolved.")),
             field<&P::resources>(
                 "resources", defaulted,
                 doc("What was verified over the network: outbound links, og:image, the\n"
                     "canonical target and the entity graph. Default for older reports.")),
             field<&P::jsonld_types>("jsonld_types"),
             field<&P::hreflang>(
                 "hreflang",
                 doc("`hreflang` annotations as authored. Kept so a crawl can later verify that\n"
                     "alternates link back at each other (which one page can't tell on its "
                     "own).")),
             field<&P::qa>(
                 "qa", doc("Question-style headings and the prose answering them, as found on the "
                           "page.\nStored so structured data can be generated from real content "
                           "later.")),
             field<&P::has_llms_txt>("has_llms_txt"), field<&P::has_robots_txt>("has_robots_txt"),
             field<&P::reader>(
                 "reader", defaulted,
                 doc("The main text as an answer engine would extract it, with the token budget\n"
                     "drawn across it. Default for reports stored before it existed.")),
             field<&P::passages>(
                 "passages", defaulted,
                 doc("The paragraphs most likely to be quoted as an answer, best first.")),
             field<&P::entity>(
                 "entity", defaulted,
                 doc("Who the page says is behind it (JSON-LD Organization / WebSite). Stored so "
                     "a\ncrawl can check that every page names the same entity.")),
             field<&P::checks>("checks"), field<&P::category_scores>("category_scores"),
             field<&P::pass>("pass"), field<&P::warn>("warn"), field<&P::fail>("fail"),
             field<&P::error>("error"),
             field<&P::missing_alt_sources>(
                 "missing_alt_sources", defaulted,
                 doc("The sources of the images without alt text, resolved and bounded, for the\n"
                     "alt check. Default for older reports.")))
      .in("tavro_mox::seo")
      .doc("The full report returned to the frontend (and persisted as JSON).");
}

constexpr auto describe(tavro::codec::type_t<ReportRow>) {
  using namespace tavro::codec;
  using R = ReportRow;
  return record<R>("ReportRow", field<&R::id>("id"), field<&R::project_id>("project_id"),
                   field<&R::url>("url"), field<&R::keyword>("keyword"),
                   field<&R::recipe>("recipe"), field<&R::score>("score"),
                   field<&R::created_at>("created_at"), field<&R::report>("report"))
      .in("tavro_mox::reports");
}

// A stored report without its payload, as history lists show it.
struct ReportMeta {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string url;
  std::string keyword;
  RecipeWord recipe;
  std::int64_t score = 0;
  std::string created_at;
  bool failed = false;  // the analysis could not fetch or read the page: not graded

  friend bool operator==(const ReportMeta&, const ReportMeta&) = default;
};

// A stored report of any project with that project's name, for the recent-activity list.
struct RecentItem {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string project_name;  // "—" when the project is gone (or for project 0)
  std::string url;
  std::string keyword;
  RecipeWord recipe;
  std::int64_t score = 0;
  std::string created_at;
  bool failed = false;  // the analysis could not fetch or read the page: not graded

  friend bool operator==(const RecentItem&, const RecentItem&) = default;
};

constexpr auto describe(tavro::codec::type_t<ReportMeta>) {
  using namespace tavro::codec;
  using R = ReportMeta;
  return record<R>("ReportMeta", field<&R::id>("id"), field<&R::project_id>("project_id"),
                   field<&R::url>("url"), field<&R::keyword>("keyword"),
                   field<&R::recipe>("recipe"), field<&R::score>("score"),
                   field<&R::created_at>("created_at"),
                   field<&R::failed>("failed", doc("The analysis could not fetch or read the page, "
                                                   "so its score grades nothing.")))
      .in("tavro_mox::reports")
      .doc("A history row *without* the (large) report payload \u2014 what list views need.");
}

constexpr auto describe(tavro::codec::type_t<RecentItem>) {
  using namespace tavro::codec;
  using R = RecentItem;
  return record<R>("RecentItem", field<&R::id>("id"), field<&R::project_id>("project_id"),
                   field<&R::project_name>("project_name"), field<&R::url>("url"),
                   field<&R::keyword>("keyword"), field<&R::recipe>("recipe"),
                   field<&R::score>("score"), field<&R::created_at>("created_at"),
                   field<&R::failed>("failed"))
      .in("tavro_mox::reports");
}

inline std::string PageReport::to_json() const {
  return tavro::codec::json::to_string(*this);
}

inline std::expected<PageReport, tavro::codec::json::Error> PageReport::from_json(
    std::string_view text) {
  return tavro::codec::json::read<PageReport>(text);
}

inline std::expected<void, tavro::codec::msgpack::EncodeError> PageReport::write_msgpack(
    std::vector<std::uint8_t>& out) const {
  return tavro::codec::msgpack::write(*this, out);
}

inline PageReport PageReport::placeholder(std::string url) {
  PageReport report;
  report.final_url = url;
  report.url = std::move(url);
  report.recipe = AuditRecipe::audit;
  report.grade = Grade::F;
  return report;
}

}  // namespace tavro_mox::records
