/*
 * Turns stored link plans and competitor comparisons into Markdown task lists. The two coroutines
 * at the end fetch JSON payloads and pass the decoded records to plain text builders, which never
 * touch the database. A payload that is absent or does not decode is dropped rather than reported,
 * so only a failed gap query answers an error text. The builders keep string views and pointers
 * into the records they are given, so those records must stay alive and unchanged during the call.
 */
#include "artefacts/checklists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "artefacts/markdown.hpp"
#include "links/store.hpp"
#include "records/failure.hpp"
#include "tavro/codec/json.hpp"
#include "visibility/gaps.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::artefacts {

namespace {

// Compares the stored word, so any word other than these three, an empty one included, reads as
// "not judged" instead of failing.
std::string_view verdict_text(const tavro::codec::OpenEnum<records::GapVerdict>& verdict) {
  const std::string_view word = verdict.word();
  if (word == "mixed") return "partly content";
  if (word == "authority") return "authority gap: you answer as well, they are trusted more";
  if (word == "content") return "content gap: they answer more of the question";
  return "not judged";
}

// Appends one comparison to the document. The section opens with a line feed of its own, which
// gives the blank line before its heading because whatever stands in `out` already ends in one.
void gap_section(std::string& out, const records::GapReport& report) {
  out += fmt::format("\n## {} \u2014 \u00ab{}\u00bb\n\n", escape_markdown(url_path(report.url)),
                     escape_markdown(report.query));
  std::string coverage;
  // A negative score means that side was not judged, and one score alone compares nothing, so the
  // sentence needs both. Scores of 1.5 and 3 give " Answers the question: you 1.5/4, them 3.0/4.";
  // with -1 on either side it is left out.
  if (report.own_coverage >= 0 && report.competitor_coverage >= 0) {
    coverage = fmt::format(" Answers the question: you {:.1f}/4, them {:.1f}/4.",
                           report.own_coverage, report.competitor_coverage);
  }
  out +=
      fmt::format("Cited instead: {} ({}). **{}**.{}\n", markdown_url(report.competitor_url),
                  escape_markdown(report.competitor_title), verdict_text(report.verdict), coverage);
  if (!report.summary.empty()) {
    out += fmt::format("\n{}\n", escape_markdown_paragraph(report.summary));
  }
  if (report.gaps.empty()) return;
  out += '\n';
  for (const records::GapPoint& point : report.gaps) {
    const std::string heading = point.heading.empty()
                                    ? std::string()
                                    : fmt::format("**{}**: ", escape_markdown(point.heading));
    // Any status other than "missing" is shown as "only touched on", an unknown word too.
    out += fmt::format("- [ ] {}{} _({})_\n", heading, escape_markdown(point.text),
                       point.status == "missing" ? "missing" : "only touched on");
  }
}

}  // namespace

std::string url_path(std::string_view url) {
  const auto parsed = web::url::Url::parse(url);
  return parsed ? parsed->pathname() : std::string(url);
}

std::string internal_links_text(const records::LinkPlan& plan) {
  std::string out = fmt::format(
      "# Internal links\n\nPlanned on {} from crawl #{}: {} pages read, {} with a link worth "
      "adding. Each link was judged by Jev ({}). Add the ones that read naturally; the "
      "confidence is how sure the judgment was.\n",
      escape_markdown(plan.created_at), plan.crawl_id, plan.pages, plan.pages_with_links,
      escape_markdown(plan.model));
  if (plan.suggestions.empty()) {
    out += "\nNo link was worth adding in this plan.\n";
    return out;
  }
  // Collects each source page once, in order of first appearance; a sorted set would lose that
  // order. Suggestions from pages A, B, A give A, B here, and A's section below then holds the
  // first and third.
  std::vector<std::string_view> sources;
  for (const records::LinkSuggestion& s : plan.suggestions) {
    if (std::find(sources.begin(), sources.end(), s.source_url) == sources.end()) {
      sources.push_back(s.source_url);
    }
  }
  for (const std::string_view source : sources) {
    // Set by the time the inner loop ends, because every source was taken from this same list. The
    // heading uses the title stored with the first suggestion, even if later ones carry another.
    const records::LinkSuggestion* first = nullptr;
    std::string lines;
    for (const records::LinkSuggestion& s : plan.suggestions) {
      if (s.source_url != source) continue;
      if (first == nullptr) first = &s;
      const std::string text = s.target_title.empty() ? escape_markdown(url_path(s.target_url))
                                                      : escape_markdown(s.target_title);
      // Without an anchor there are no existing words to turn into a link, so the item asks for a
      // new sentence.
      const std::string action = s.anchor.empty() ? std::string("add a sentence that links to it")
                                                  : fmt::format("link the words \u00ab{}\u00bb",
                                                                escape_markdown(s.anchor));
      // The confidence is a fraction: 0.87 is printed as "87 % sure".
      lines += fmt::format("- [ ] Link to [{}]({}): {} ({:.0f} % sure)\n", text,
                           markdown_url(s.target_url), action, s.link_confidence * 100);
    }
    const std::string title = first->source_title.empty()
                                  ? std::string()
                                  : fmt::format(" \u2014 {}", escape_markdown(first->source_title));
    out += fmt::format("\n## Edit {}{}\n\n{}", escape_markdown(url_path(source)), title, lines);
  }
  return out;
}

// The first comparison of a page, question and competitor wins, so the input must be newest first.
// A failed comparison is skipped before its key is recorded; a newest one with an error therefore
// does not hide an older good one for the same three values.
std::optional<std::string> content_gaps_text(const std::vector<records::GapReport>& reports) {
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
  std::vector<const records::GapReport*> kept;
  for (const records::GapReport& report : reports) {
    if (!report.error.empty()) continue;
    if (seen.emplace(report.url, report.query, report.competitor_url).second) {
      kept.push_back(&report);
    }
  }
  if (kept.empty()) return std::nullopt;
  std::string out =
      "# Content gaps\n\nWhere an answer engine cited a competitor instead of the page, and what "
      "that competitor covers that the page does not. Write each missing point in the page's own "
      "words, with your own facts: never copy the competitor.\n";
  for (const records::GapReport* report : kept) gap_section(out, *report);
  return out;
}

// One bad row does not stop the others: a null payload or JSON that does not fit the record is
// passed over without a trace.
std::vector<records::GapReport> collect_gap_payloads(const tavro_db::Rows& rows) {
  std::vector<records::GapReport> reports;
  for (const tavro_db::Row& row : rows) {
    auto payload = row.text("payload");
    if (!payload) continue;
    auto report = tavro::codec::json::read<records::GapReport>(*payload);
    if (report) reports.push_back(std::move(*report));
  }
  return reports;
}

tavro::rt::Task<std::optional<std::string>> internal_links_md(tavro_db::Database db,
                                                              std::int64_t crawl_id) {
  auto payload = co_await links::newest_plan_payload(db, crawl_id);
  if (!payload) co_return std::nullopt;
  auto plan = links::plan_from_json(*payload);
  if (!plan) co_return std::nullopt;
  co_return internal_links_text(*plan);
}

tavro::rt::Task<std::expected<std::optional<std::string>, std::string>> content_gaps_md(
    tavro_db::Database db, std::int64_t project_id) {
  auto rows = co_await visibility::newest_gap_payloads(db, project_id, kGapReportsRead);
  // A failed query stays distinct from an empty one: no rows go on to the text builder and come
  // back as no document, not as an error.
  if (!rows) co_return records::failure_text(rows);
  co_return content_gaps_text(collect_gap_payloads(*rows));
}

}  // namespace tavro_mox::artefacts
