/*
 * Gathers a page's facts, lets the check families judge them one after another, and then moves the
 * facts into the report. The overload taking text parses it and calls the one taking a document,
 * which reads the facts and calls `analyze_facts`, where the judging happens. The families share
 * one read-only bundle and append to one list, so their order in the table is the order of the
 * checks. The caller must have set the report's final URL, status code and site-file flags first,
 * because families read them from there.
 */
#include "audit/analyzer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "audit/checks/freshness.hpp"
#include "audit/checks/geo.hpp"
#include "audit/checks/indexing.hpp"
#include "audit/checks/international.hpp"
#include "audit/checks/meta.hpp"
#include "audit/checks/social.hpp"
#include "audit/checks/structure.hpp"
#include "page/facts.hpp"
#include "page/html/document.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::audit {

namespace {

using Checks = std::vector<records::Check>;

// What every family judges: the page's facts, the report as the driver began it, and the rest
// of the analyser's input.
struct Judged {
  // All three references are borrowed for the length of one `analyze_facts` call, so a family must
  // not keep them, or views into them, after it returns.
  const page::PageFacts& facts;
  const records::PageReport& report;
  const PageInput& input;
};

void append(Checks& checks, Checks more) {
  for (records::Check& check : more) checks.push_back(std::move(check));
}

// The view points into the facts and goes stale once they are moved from. An absent canonical
// stays nullopt, so it is not mistaken for one with an empty href.
std::optional<std::string_view> canonical_href(const page::PageFacts& facts) {
  if (!facts.canonical_href) return std::nullopt;
  return *facts.canonical_href;
}

// ---- the families, each a view of the facts for its checks ----------------------------------

void meta(const Judged& j, Checks& out) {
  append(out, checks::meta_checks(j.facts.title, j.facts.meta_description, j.facts.html_lang));
}

void international(const Judged& j, Checks& out) {
  append(out, checks::hreflang_checks(j.facts.alternates, j.report.final_url,
                                      canonical_href(j.facts), j.facts.html_lang));
}

void keyword(const Judged& j, Checks& out) {
  append(out, checks::keyword_checks(j.facts.title, j.facts.meta_description, j.input.keyword));
}

void structure(const Judged& j, Checks& out) {
  checks::StructureFacts facts;
  facts.h1 = j.facts.h1;
  facts.h2_count = j.facts.h2_count;
  facts.word_count = j.facts.word_count;
  facts.image_count = j.facts.images.total;
  facts.images_missing_alt = j.facts.images.missing_alt;
  facts.images_decorative = j.facts.images.decorative;
  append(out, checks::structure_checks(facts));
}

void social(const Judged& j, Checks& out) {
  append(out, checks::social_checks(j.facts.social));
}

void structured_data(const Judged& j, Checks& out) {
  checks::StructuredDataFacts facts;
  facts.jsonld_types = j.facts.schema.types;
  facts.invalid_jsonld = j.facts.invalid_jsonld;
  facts.missing = j.facts.schema.missing;
  facts.recommended = j.facts.schema.recommended;
  facts.entity = j.facts.schema.entity;
  // This borrows the caller's site files instead of copying the file, and is null when they hold
  // no llms.txt. The flag on the next line comes from the report, not from this pointer.
  facts.llms = j.input.files.llms ? &*j.input.files.llms : nullptr;
  facts.has_llms_txt = j.report.has_llms_txt;
  facts.page_url = j.report.final_url;
  facts.qa_pairs = static_cast<std::int64_t>(j.facts.qa.size());
  append(out, checks::structured_data_checks(facts));
}

// The page's own dates, then the Last-Modified header's.
void freshness_and_access(const Judged& j, Checks& out) {
  // Copied because the facts are read-only here and one more candidate may have to be added.
  std::vector<page::DateCandidate> candidates = j.facts.dates;
  if (const std::string_view modified = tavro::text::trim_unicode(j.input.last_modified);
      !modified.empty()) {
    // The freshness check recognises a header date by the "Last-Modified" start of this label.
    // With another label, the server's date would count as one the page itself states.
    candidates.push_back(page::DateCandidate{"Last-Modified header", std::string(modified)});
  }
  checks::append_freshness_and_access(out, candidates, j.input.today, j.input.files,
                                      j.input.address, j.report.status_code);
}

void js_dependence(const Judged& j, Checks& out) {
  // This family may add nothing: the check is appended only when the rule returns one.
  if (std::optional<records::Check> check =
          checks::js_dependence_check(j.facts.scripts, j.facts.word_count, j.report.status_code)) {
    out.push_back(std::move(*check));
  }
}

void reading(const Judged& j, Checks& out) {
  append(out, checks::reading_checks(j.facts.reader, j.facts.passages, j.facts.word_count,
                                     j.report.status_code));
}

// The robots meta and the X-Robots-Tag header as one directive list.
void directives(const Judged& j, Checks& out) {
  // The comma keeps the last meta directive and the first header one apart. When one side is empty
  // the list gets an empty piece: "nosnippet" with no header becomes "nosnippet,".
  append(out, checks::directive_checks(
                  fmt::format("{},{}", j.facts.robots_meta, j.input.robots_header)));
}

void indexing(const Judged& j, Checks& out) {
  checks::IndexingFacts facts;
  facts.robots_meta = j.facts.robots_meta;
  // Unlike in `directives`, the header and the meta stay separate here, so the rules can tell the
  // two sources apart.
  facts.robots_header = j.input.robots_header;
  facts.canonical = canonical_href(j.facts);
  facts.page_url = j.report.final_url;
  facts.has_robots_txt = j.report.has_robots_txt;
  facts.internal_links = j.facts.links.internal;
  facts.status_code = j.report.status_code;
  append(out, checks::indexing_checks(facts));
}

using Family = void (*)(const Judged&, Checks&);

// The families in the order their checks stand in a report.
constexpr Family kFamilies[] = {
    meta,
    international,
    keyword,
    structure,
    social,
    structured_data,
    freshness_and_access,
    js_dependence,
    reading,
    directives,
    indexing,
};

}  // namespace

void analyze_html(records::PageReport& report, std::string_view page_text, const PageInput& input,
                  std::vector<std::string>& links) {
  const page::html::Document doc = page::html::Document::parse(page_text);
  analyze_html(report, doc, input, links);
}

void analyze_html(records::PageReport& report, const page::html::Document& doc,
                  const PageInput& input, std::vector<std::string>& links) {
  analyze_facts(report, page::read_facts(doc, input.address), input, links);
}

// The parsed document is destroyed on return, so the facts must not hold views into it.
page::PageFacts read_page(std::string_view page_text, const web::url::Url& address) {
  const page::html::Document doc = page::html::Document::parse(page_text);
  return page::read_facts(doc, address);
}

void analyze_facts(records::PageReport& report, page::PageFacts facts, const PageInput& input,
                   std::vector<std::string>& links) {
  // Collected in a local list so that the families see the report as the caller left it; checks
  // from an earlier run are replaced only at the end.
  Checks checks;
  const Judged judged{facts, report, input};
  // All judging has to finish before the moves below, since `judged` refers to the same `facts`
  // that they empty.
  for (const Family family : kFamilies) family(judged, checks);

  report.title = std::move(facts.title);
  report.meta_description = std::move(facts.meta_description);
  report.canonical = std::move(facts.canonical);
  report.hreflang = std::move(facts.alternates);
  report.h1 = std::move(facts.h1);
  report.word_count = facts.word_count;
  report.image_count = facts.images.total;
  report.images_missing_alt = facts.images.missing_alt;
  report.missing_alt_sources = std::move(facts.images.missing_alt_sources);
  report.internal_links = facts.links.internal;
  report.external_links = facts.links.external;
  report.outbound = std::move(facts.links.outbound);
  // Appended, not assigned, so links the caller has already collected in the vector survive.
  for (std::string& link : facts.links.same_site) links.push_back(std::move(link));
  report.social = std::move(facts.social);
  report.jsonld_types = std::move(facts.schema.types);
  report.entity = std::move(facts.schema.entity);
  report.qa = std::move(facts.qa);
  report.reader = std::move(facts.reader);
  report.passages = std::move(facts.passages);
  report.checks = std::move(checks);
}

// Works from the finished checks, so it is meaningful only after an analysis; a report without
// checks gives false. It searches the failed check's detail text, ignoring ASCII case, so
// rewording that detail without "noindex" would change the answer here.
bool declares_noindex(const records::PageReport& report) {
  return std::ranges::any_of(report.checks, [](const records::Check& c) {
    return c.category == records::Category::indexing && c.status == records::Status::fail
           && tavro::text::ascii_lower(c.detail).find("noindex") != std::string::npos;
  });
}

}  // namespace tavro_mox::audit
