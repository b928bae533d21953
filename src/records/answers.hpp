/*
 * Defines plain value records and, next to them, the constexpr descriptors through which the codec
 * learns their names, fields, fallbacks and documentation. Each `describe` overload is chosen by a
 * tag carrying the type, and a member takes part in encoding through its entry there, so struct
 * and descriptor must change together. The records nest: a cluster report holds questions, these
 * hold citation results, and those may hold a judgment with its claims, so a changed inner record
 * alters every message around it. The structs enforce nothing themselves; the relations between
 * their fields are kept by whoever fills them.
 */
#pragma once

// The records of answer-engine visibility: the judge's verdict (`jev::Judgment`, `jev::Claim`),
// one probe's outcome (`citations::CitationResult`, `citations::Retrieval`), the stored probe
// history and schedules (`probes::…`), competitor gap reports (`gaps::…`), share of voice and
// suggested questions (`voice::…`) and question clusters (`cluster::…`).
//
// Every record is sent as a MessagePack map. `Judgment` is also stored as JSON in the `judgment`
// column of `citations`, and `GapReport` in the `payload` column of `gap_reports`; every field of
// those two records and of their elements has a default, so an absent field (or a missing
// trailing element of a positional array) reads as its empty value, and a `null` float (a NaN or
// infinity written out) reads as 0.0 rather than making the stored record unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// The judge's words. Each is kept as the judge (or an older or later build) wrote it: a word this
// build does not know, or an empty one where nothing was judged, reads and writes back unchanged.

// How the page relates to a claim of the answer.
enum class Relation { supports, contradicts, says_nothing };

// The overload has to stay in the namespace of its type: a call with the tag finds it there
// through the tag's template argument. The name given to `in` differs from the C++ namespace, so
// moving the struct does not by itself change the described one.
constexpr auto describe(tavro::codec::type_t<Relation>) {
  return tavro::codec::enumeration<Relation>("Relation", "supports", "contradicts", "says_nothing")
      .in("tavro_mox::jev")
      .doc("How the page relates to a claim of an engine's answer.");
}

// Why the page was or was not cited.
enum class Diagnosis { cited, authority, partial, content, unknown };

// These words end up in stored judgments. After renaming one, older rows would still carry the
// former word, which would be kept but would no longer match the enumerator.
constexpr auto describe(tavro::codec::type_t<Diagnosis>) {
  return tavro::codec::enumeration<Diagnosis>("Diagnosis", "cited", "authority", "partial",
                                              "content", "unknown")
      .in("tavro_mox::jev")
      .doc("Why the page was or was not cited, as the judge reads the answer.");
}

// Whether what the answer says of the site is what the page says.
enum class Fidelity { faithful, misrepresented, unsupported, uncertain, no_claims };

// `no_claims` is a verdict of its own. It differs from the empty word, which a judgment carries
// when the answer neither cited nor named the site.
constexpr auto describe(tavro::codec::type_t<Fidelity>) {
  return tavro::codec::enumeration<Fidelity>("Fidelity", "faithful", "misrepresented",
                                             "unsupported", "uncertain", "no_claims")
      .in("tavro_mox::jev")
      .doc("Whether what the answer says of the site is what the page says.");
}

// How the answer positions the brand.
enum class Stance { recommended, listed, neutral, discouraged, absent };

// `absent` is likewise a judged outcome, while an empty stance means that nothing was judged.
constexpr auto describe(tavro::codec::type_t<Stance>) {
  return tavro::codec::enumeration<Stance>("Stance", "recommended", "listed", "neutral",
                                           "discouraged", "absent")
      .in("tavro_mox::jev")
      .doc("How an engine's answer positions the brand.");
}

// A sentence of an engine's answer about the site and how the page relates to it.
struct Claim {
  std::string text;
  // May hold a word outside the enum or none at all, so code that branches on it needs a path for
  // neither of the three relations.
  tavro::codec::OpenEnum<Relation> relation;
  // 0 is also what an absent or null value reads as, so it cannot prove that the judge gave a
  // confidence of zero.
  double confidence = 0;

  friend bool operator==(const Claim&, const Claim&) = default;
};

// The judge's verdict on one engine answer.
struct Judgment {
  std::string model;
  // A double because the score is weighted by probability: equal chances of 3 and 4 give 3.5. The
  // initial 0 is a real score, "not at all", so code that did not judge has to set -1 itself.
  double coverage = 0;  // 0 … 4; -1 when not judged
  double coverage_confidence = 0;
  tavro::codec::OpenEnum<Diagnosis> diagnosis;
  tavro::codec::OpenEnum<Fidelity> fidelity;  // empty when the answer did not cite or name it
  std::vector<Claim> claims;
  tavro::codec::OpenEnum<Stance> stance;  // empty when not judged
  double stance_confidence = 0;
  std::string summary;
  // Does not rule out the other fields: a judgment with an error may still hold usable parts, so
  // each has to be tested by its own "not judged" mark.
  std::string error;

  friend bool operator==(const Judgment&, const Judgment&) = default;
};

// A further floating-point field needs `null_as_default` as well. JSON has no NaN or infinity, so
// such a value comes back as null, and a single claim could then block the reading of the whole
// judgment.
constexpr auto describe(tavro::codec::type_t<Claim>) {
  using namespace tavro::codec;
  return record<Claim>("Claim", field<&Claim::text>("text"), field<&Claim::relation>("relation"),
                       field<&Claim::confidence>("confidence", null_as_default))
      .record_default()
      .in("tavro_mox::jev")
      .doc(
          "A sentence of an engine's answer that is about the site, and how the page\n"
          "relates to it.");
}

// The quoted names are the keys of the stored JSON. Changing one makes older rows read as if the
// field were absent: a renamed "summary" would show up empty for them. New fields belong at the
// end, because a positional array is matched by order and only its tail may be missing.
constexpr auto describe(tavro::codec::type_t<Judgment>) {
  using namespace tavro::codec;
  using J = Judgment;
  // Each entry ties a member to its key at compile time: a removed member stops the build, whereas
  // a changed key compiles and shows only in the data.
  return record<J>(
             "Judgment", field<&J::model>("model"),
             field<&J::coverage>(
                 "coverage", null_as_default,
                 doc("How completely the page answers the question: 0 (not at all) \u2026 4\n"
                     "(directly and completely), probability-weighted. `-1` when not judged.")),
             field<&J::coverage_confidence>("coverage_confidence", null_as_default),
             field<&J::diagnosis>("diagnosis"),
             field<&J::fidelity>("fidelity",
                                 doc("Empty when the answer did not cite or mention the site.")),
             field<&J::claims>("claims"),
             field<&J::stance>("stance",
                               doc("How the answer positions the brand; empty when not judged.")),
             field<&J::stance_confidence>("stance_confidence", null_as_default),
             field<&J::summary>("summary",
                                doc("The judgment in one or two sentences, as the UI shows it.")),
             field<&J::error>(
                 "error",
                 doc("Non-empty when Jev or the page could not be reached; the rest is then\n"
                     "whatever could still be judged.")))
      .record_default()
      .in("tavro_mox::jev")
      .doc(
          "Jev's judgment of one engine's answer, stored with the citation row.\n"
          "Stored as JSON: the record default lets a row written by an older build still be "
          "read.");
}

// Whether the engine's own search reached the target's site.
enum class Retrieval { Cited, SeenNotCited, NotSeen, Unknown };

// The enumerators are in CamelCase and `snake_case` sets the written form, so `SeenNotCited` goes
// out as "seen_not_cited". Renaming an enumerator therefore changes the data too.
constexpr auto describe(tavro::codec::type_t<Retrieval>) {
  using namespace tavro::codec;
  return enumeration<Retrieval>(
             "Retrieval", snake_case, variant("Cited", "Cited, so retrieved by definition."),
             variant("SeenNotCited",
                     "The search returned a page on the site, and the answer cited others: the\n"
                     "site was found and passed over."),
             variant("NotSeen",
                     "The engine listed what it retrieved, and the site was not among it."),
             variant("Unknown",
                     "The engine reported nothing usable about what it retrieved, so neither\n"
                     "of the above can be claimed."))
      .in("tavro_mox::citations")
      .doc(
          "Whether the engine's search reached the target's site: the evidence that\n"
          "splits \"not cited\" in two. Read from the sources the engine reports having\n"
          "retrieved, so it costs no extra call.");
}

// One engine's verdict for one query.
struct CitationResult {
  std::string engine;
  std::string model;
  std::string query;
  std::string target;
  bool cited = false;
  // Counts all cited sources, not only those of the own site: with two other sources ahead of the
  // first own page, the position is 3.
  std::int64_t position = 0;  // 1-based among the cited sources; 0 when not cited
  std::vector<std::string> cited_urls;
  // An empty list alone does not show that the site was passed over, since an engine may report
  // nothing about its search. `retrieval` separates the two cases.
  std::vector<std::string> seen_urls;
  // Set explicitly because the enum's zero value is `Cited`, which a fresh record must not claim.
  // Unlike the judge's words this is a plain enum, with no room for a word it does not list.
  Retrieval retrieval = Retrieval::Unknown;
  // Hosts, not addresses: two cited pages of the same competitor give one entry.
  std::vector<std::string> competitors;
  // Narrower than `cited`. If the probe looked for a pricing page and the answer cites a blog post
  // on the same site, `cited` is true, this is false and `own_cited` holds the post.
  bool exact_page = false;
  std::vector<std::string> own_cited;
  std::vector<std::string> own_seen;
  // Independent of `cited`: an answer may name the brand without a link, or link to a page without
  // naming it. `mentions` lists the terms behind a true value.
  bool mentioned = false;
  std::vector<std::string> mentions;
  std::string excerpt;
  // Concerns asking the engine, while `not_saved` concerns keeping the result. A good verdict can
  // therefore have an empty `error` and still a filled `not_saved`.
  std::string error;
  std::string not_saved;
  // No value means there is no judgment at all; a judgment that was attempted and failed is
  // present and says so in its own `error`.
  std::optional<Judgment> judgment;

  friend bool operator==(const CitationResult&, const CitationResult&) = default;
};

// Fallbacks are marked field by field here, with `defaulted`, instead of by one `record_default`.
// A new field without the mark has no declared value for messages that lack it.
constexpr auto describe(tavro::codec::type_t<CitationResult>) {
  using namespace tavro::codec;
  using C = CitationResult;
  return record<C>(
             "CitationResult", field<&C::engine>("engine"), field<&C::model>("model"),
             field<&C::query>("query"),
             field<&C::target>("target", doc("The page the probe looked for.")),
             field<&C::cited>("cited"),
             field<&C::position>("position", doc("1-based position among the cited sources; 0 "
                                                 "when not cited.")),
             field<&C::cited_urls>("cited_urls"), field<&C::seen_urls>("seen_urls"),
             field<&C::retrieval>("retrieval", defaulted,
                                  doc("Whether the engine's own search reached the target's "
                                      "site.")),
             field<&C::competitors>("competitors", doc("Distinct hosts cited instead of (or "
                                                       "alongside) the target.")),
             field<&C::exact_page>(
                 "exact_page", defaulted,
                 doc("The cited sources include the probed page itself, not only another page "
                     "on\nthe same site. False when the site isn't cited at all.")),
             field<&C::own_cited>("own_cited", defaulted,
                                  doc("Pages on the target's site among the cited sources, in "
                                      "citation order.")),
             field<&C::own_seen>("own_seen", defaulted,
                                 doc("Pages on the target's site among what the engine's search "
                                     "returned.")),
             field<&C::mentioned>(
                 "mentioned", defaulted,
                 doc("The answer names the brand (project name, organisation, or the domain's\n"
                     "own label) even if it does not link to it.")),
             field<&C::mentions>("mentions", defaulted, doc("Which brand terms the answer used.")),
             field<&C::excerpt>("excerpt", doc("The start of the answer, so the reader can see "
                                               "what was said.")),
             field<&C::error>("error", doc("Non-empty when the engine could not be asked; the row "
                                           "is still recorded.")),
             field<&C::not_saved>(
                 "not_saved", defaulted,
                 doc("Non-empty when the result could not be kept in the history, and why:\n"
                     "\"could not be saved: the disk is full\", \"… the database is busy\".")),
             field<&C::judgment>("judgment", defaulted,
                                 doc("Jev's judgment (coverage, diagnosis, fidelity), when a "
                                     "TypeSafe key is set.")))
      .in("tavro_mox::citations")
      .doc("One engine's verdict for one query, as stored and shown.");
}

// A stored probe (one row of `citations`) as the history panel shows it.
struct CitationRow {
  // Mirrors CitationResult with the row's identity and time added, so a new outcome field usually
  // belongs in both. There is no `not_saved`, since a row that can be read was saved, and the
  // probed page is called `url` here instead of `target`.
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string url;
  std::string query;
  std::string engine;
  std::string model;
  bool cited = false;
  std::int64_t position = 0;
  std::vector<std::string> cited_urls;
  std::vector<std::string> seen_urls;
  Retrieval retrieval = Retrieval::Unknown;
  std::vector<std::string> competitors;
  bool exact_page = false;
  std::vector<std::string> own_cited;
  std::vector<std::string> own_seen;
  bool mentioned = false;
  std::vector<std::string> mentions;
  std::string excerpt;
  std::string error;
  std::optional<Judgment> judgment;
  std::string created_at;

  friend bool operator==(const CitationRow&, const CitationRow&) = default;
};

// The newest verdict of one engine for one probed page, with its history.
struct CitationSummary {
  // The single values describe the newest probe, so they agree with the last entry of `history`:
  // the history 0, 2, 1 goes with `cited` being true.
  std::string url;
  std::string query;
  std::string engine;
  bool cited = false;
  bool mentioned = false;
  std::int64_t position = 0;
  // One code per probe, with the link taking precedence: an answer that both cites the site and
  // names the brand is 1, because 2 stands for a mention without a link. A failed probe keeps its
  // place as -1 and so is not mistaken for a 0.
  std::vector<std::int32_t> history;  // oldest first: 1 cited, 2 mentioned, 0 neither, -1 failed
  std::string last_at;

  friend bool operator==(const CitationSummary&, const CitationSummary&) = default;
};

// A probe that repeats (one row of `probe_schedules`).
struct ProbeSchedule {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string url;
  std::string query;
  // The empty list is resolved at each run, not when the schedule is saved, so an engine that gets
  // a key later joins without an edit.
  std::vector<std::string> engines;  // empty: every engine with a key at run time
  std::int64_t interval_hours = 0;
  bool enabled = false;
  // A number, unlike the text in `created_at`, so the two cannot be compared directly.
  std::int64_t last_run_at = 0;
  // Counts only failures in a row: after failure, failure, success, failure it stands at 1. A
  // total over all runs would keep the retry delay long even after a recovery.
  std::int64_t failures = 0;
  std::string created_at;

  friend bool operator==(const ProbeSchedule&, const ProbeSchedule&) = default;
};

// No field is marked `defaulted` and there is no `record_default`, unlike in CitationResult, so an
// absent field has no declared fallback here.
constexpr auto describe(tavro::codec::type_t<CitationRow>) {
  using namespace tavro::codec;
  using C = CitationRow;
  return record<C>(
             "CitationRow", field<&C::id>("id"), field<&C::project_id>("project_id"),
             field<&C::url>("url"), field<&C::query>("query"), field<&C::engine>("engine"),
             field<&C::model>("model"), field<&C::cited>("cited"), field<&C::position>("position"),
             field<&C::cited_urls>("cited_urls"),
             field<&C::seen_urls>("seen_urls",
                                  doc("What the engine's search retrieved, cited or not.")),
             field<&C::retrieval>("retrieval", doc("Whether that search reached the page's "
                                                   "site.")),
             field<&C::competitors>("competitors"),
             field<&C::exact_page>(
                 "exact_page",
                 doc("The probed page itself is among the cited sources, not only another "
                     "page\non the site.")),
             field<&C::own_cited>("own_cited", doc("Pages on the site among the cited sources, "
                                                   "in citation order.")),
             field<&C::own_seen>("own_seen", doc("Pages on the site among what the engine's "
                                                 "search returned.")),
             field<&C::mentioned>("mentioned"), field<&C::mentions>("mentions"),
             field<&C::excerpt>("excerpt"), field<&C::error>("error"),
             field<&C::judgment>("judgment", doc("Jev's judgment, when the probe ran with a "
                                                 "TypeSafe key.")),
             field<&C::created_at>("created_at"))
      .in("tavro_mox::probes")
      .doc("A stored probe, as the history panel needs it.");
}

// The history codes travel as bare numbers without an enum behind them. Their meaning is spelled
// out only in the text below and at the struct's member, so a new code has to be added to both.
constexpr auto describe(tavro::codec::type_t<CitationSummary>) {
  using namespace tavro::codec;
  using C = CitationSummary;
  return record<C>(
             "CitationSummary", field<&C::url>("url"), field<&C::query>("query"),
             field<&C::engine>("engine"), field<&C::cited>("cited"),
             field<&C::mentioned>("mentioned"), field<&C::position>("position"),
             field<&C::history>(
                 "history", doc("Verdicts over time, oldest first: 1 cited, 2 mentioned without a "
                                "link,\n0 neither, -1 the engine could not be asked.")),
             field<&C::last_at>("last_at"))
      .in("tavro_mox::probes")
      .doc(
          "The last verdict per engine for each probed URL in a project \u2014 what the\n"
          "trends view shows next to the score.");
}

// `failures` is the one field with a fallback: a schedule that arrives without the counter reads
// as having no failed runs and is not held back.
constexpr auto describe(tavro::codec::type_t<ProbeSchedule>) {
  using namespace tavro::codec;
  using P = ProbeSchedule;
  return record<P>("ProbeSchedule", field<&P::id>("id"), field<&P::project_id>("project_id"),
                   field<&P::url>("url"), field<&P::query>("query"),
                   field<&P::engines>("engines", doc("Engine ids; empty means every engine with "
                                                     "a key at run time.")),
                   field<&P::interval_hours>("interval_hours"), field<&P::enabled>("enabled"),
                   field<&P::last_run_at>("last_run_at"),
                   field<&P::failures>("failures", defaulted,
                                       doc("Consecutive failed runs; drives the retry backoff.")),
                   field<&P::created_at>("created_at"))
      .in("tavro_mox::probes")
      .doc("A probe that repeats.");
}

// Whether the own page makes a point of the competitor's.
enum class GapStatus { missing, partial };

// A covered point has no word because it never becomes a GapPoint; it only raises `covered` in the
// report.
constexpr auto describe(tavro::codec::type_t<GapStatus>) {
  return tavro::codec::enumeration<GapStatus>("GapStatus", "missing", "partial")
      .in("tavro_mox::gaps")
      .doc(
          "Whether the own page makes a point of the competitor's (covered points are counted,\n"
          "not listed).");
}

// What the comparison with a competitor says the gap is.
enum class GapVerdict { content, authority, mixed, unknown };

// Entries may be bare words or variants with a text of their own; "mixed" and "unknown" are bare
// and so carry no explanation in the description.
constexpr auto describe(tavro::codec::type_t<GapVerdict>) {
  using namespace tavro::codec;
  return enumeration<GapVerdict>("GapVerdict", variant("content", "They answer more."),
                                 variant("authority", "You answer as well."), "mixed", "unknown")
      .in("tavro_mox::gaps")
      .doc("What the comparison with a competitor says the gap is.");
}

// One point the competitor makes that the own page misses or only partly makes.
struct GapPoint {
  std::string heading;
  std::string text;
  // Can be empty or hold an unlisted word in a stored report, so a point that is not `missing` is
  // not necessarily `partial`.
  tavro::codec::OpenEnum<GapStatus> status;
  double relevance = 0;
  double confidence = 0;

  friend bool operator==(const GapPoint&, const GapPoint&) = default;
};

// The own page compared with one competitor that an engine cited.
struct GapReport {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string url;
  std::string query;
  std::string competitor_url;
  std::string competitor_title;
  std::string model;
  // Test for -1 before comparing the two coverages. With a competitor at 3.5 and an unjudged own
  // page, the plain difference would be 4.5, more than the whole scale.
  double own_coverage = 0;  // 0 … 4; -1 when not judged
  double competitor_coverage = 0;
  // The order carries meaning, as the descriptor states, so a reader should keep it. The size is
  // not the number of points compared, because covered ones are left out.
  std::vector<GapPoint> gaps;
  std::int32_t covered = 0;
  // Counts passages, including those found irrelevant, so it need not equal the points in `gaps`
  // plus `covered`. Of 12 judged passages 5 may be relevant, 2 of them covered and 3 listed as
  // gaps; the other 7 appear in neither.
  std::int32_t judged = 0;
  tavro::codec::OpenEnum<GapVerdict> verdict;
  std::string summary;
  std::int64_t input_tokens = 0;
  double cost_usd = 0;
  std::string error;
  std::string created_at;

  friend bool operator==(const GapReport&, const GapReport&) = default;
};

// Needs its own `record_default`: the one on GapReport covers the report's fields, not those of
// the elements in its list.
constexpr auto describe(tavro::codec::type_t<GapPoint>) {
  using namespace tavro::codec;
  using G = GapPoint;
  return record<G>("GapPoint", field<&G::heading>("heading"), field<&G::text>("text"),
                   field<&G::status>("status"), field<&G::relevance>("relevance", null_as_default),
                   field<&G::confidence>("confidence", null_as_default))
      .record_default()
      .in("tavro_mox::gaps")
      .doc("One point the competitor makes, and whether your page makes it too.");
}

// Whatever writes a report must use -1, not NaN, for an own page that was not judged. NaN is
// written as null and reads back as 0, which is a real score. The keys are those of the stored
// payload, so they are subject to the same limits on renaming and order as in Judgment.
constexpr auto describe(tavro::codec::type_t<GapReport>) {
  using namespace tavro::codec;
  using G = GapReport;
  return record<G>("GapReport", field<&G::id>("id"), field<&G::project_id>("project_id"),
                   field<&G::url>("url"), field<&G::query>("query"),
                   field<&G::competitor_url>("competitor_url"),
                   field<&G::competitor_title>("competitor_title"), field<&G::model>("model"),
                   field<&G::own_coverage>("own_coverage", null_as_default,
                                           doc("0\u20134 like the probe's coverage; `-1` when not "
                                               "judged.")),
                   field<&G::competitor_coverage>("competitor_coverage", null_as_default),
                   field<&G::gaps>("gaps", doc("Relevant competitor points, most relevant first: "
                                               "missing, then partial.")),
                   field<&G::covered>("covered",
                                      doc("Relevant competitor points your page already covers.")),
                   field<&G::judged>("judged", doc("Competitor passages judged.")),
                   field<&G::verdict>("verdict"), field<&G::summary>("summary"),
                   field<&G::input_tokens>("input_tokens"),
                   field<&G::cost_usd>("cost_usd", null_as_default), field<&G::error>("error"),
                   field<&G::created_at>("created_at"))
      .record_default()
      .in("tavro_mox::gaps");
}

// One cited host over the window.
struct HostShare {
  // One answer can cite several hosts, so the shares of all hosts may add up to more than 100: ten
  // answers that each cite the same two hosts give both a share of 100.
  std::string host;
  bool is_own = false;
  std::int32_t answers = 0;
  // A percentage, not a fraction: 3 citing answers out of 12 give 25. With a `previous_share` of
  // 20, the arrow would point up.
  double share = 0;
  double previous_share = 0;

  friend bool operator==(const HostShare&, const HostShare&) = default;
};

// One week of the share series; `week` is the ISO date of its Monday.
struct WeekPoint {
  // Kept as text; ISO dates sort by time when compared as plain strings.
  std::string week;
  // The weight needed when weeks are combined: 2 answers at 50 and 8 at 100 make 9 of 10, a share
  // of 90, while the plain mean of the two shares would say 75.
  std::int32_t answers = 0;
  // 0 means that answers came and none cited the site, so a week without answers needs another
  // mark. Since the initial value is 0, the -1 has to be set by the code that builds the series,
  // and a chart has to leave it out.
  double share = 0;  // -1 for a week without answers

  friend bool operator==(const WeekPoint&, const WeekPoint&) = default;
};

// One engine's share over the window.
struct EngineShare {
  std::string engine;
  // Kept beside the share so that a reader can tell a figure resting on two answers from one
  // resting on two hundred.
  std::int32_t answers = 0;
  double share = 0;

  friend bool operator==(const EngineShare&, const EngineShare&) = default;
};

// How often the engines cite the own site over a window of days.
struct ShareOfVoice {
  std::string own_host;
  std::int32_t window_days = 0;
  // Counts successful replies only, so engines that failed do not lower the shares.
  std::int32_t answers = 0;
  // Smaller than `answers` when several engines reply to the same question: one question answered
  // by three engines adds 1 here and 3 there.
  std::int32_t questions = 0;
  double share = 0;
  double previous_share = 0;
  // Leaves out answers that cite the site, so it does not overlap with `share` and the two may be
  // added: 30 cited and 20 only named make 50 percent of answers in which the site or brand
  // appears.
  double mention_share = 0;
  // The three lists break down the same answers by host, by week and by engine, so figures from
  // different lists must not be summed.
  std::vector<HostShare> hosts;
  std::vector<WeekPoint> weeks;
  std::vector<EngineShare> engines;

  friend bool operator==(const ShareOfVoice&, const ShareOfVoice&) = default;
};

// A question worth tracking, with the page that answers it.
struct SuggestedQuestion {
  std::string question;
  std::string url;
  double probability = 0;
  // Tells a question that already has a schedule from a new one, so adding it again would make a
  // second schedule.
  bool tracked = false;

  friend bool operator==(const SuggestedQuestion&, const SuggestedQuestion&) = default;
};

// The doubles of the voice records have no `null_as_default`, in contrast to the records kept as
// JSON. If one of these were stored that way too, it would need the mark.
constexpr auto describe(tavro::codec::type_t<HostShare>) {
  using namespace tavro::codec;
  using H = HostShare;
  return record<H>("HostShare", field<&H::host>("host"), field<&H::is_own>("is_own"),
                   field<&H::answers>("answers", doc("Answers in the window that cite the host.")),
                   field<&H::share>("share", doc("`answers` over all answers in the window, "
                                                 "0\u2013100.")),
                   field<&H::previous_share>("previous_share",
                                             doc("The same share in the window before, for the "
                                                 "arrow.")))
      .in("tavro_mox::voice");
}

constexpr auto describe(tavro::codec::type_t<WeekPoint>) {
  using namespace tavro::codec;
  return record<WeekPoint>(
             "WeekPoint", field<&WeekPoint::week>("week", doc("ISO date of the Monday.")),
             field<&WeekPoint::answers>("answers"),
             field<&WeekPoint::share>("share", doc("Own-site share of that week's answers, "
                                                   "0\u2013100; `-1` for a week with no "
                                                   "answers.")))
      .in("tavro_mox::voice");
}

constexpr auto describe(tavro::codec::type_t<EngineShare>) {
  using namespace tavro::codec;
  return record<EngineShare>("EngineShare", field<&EngineShare::engine>("engine"),
                             field<&EngineShare::answers>("answers"),
                             field<&EngineShare::share>("share"))
      .in("tavro_mox::voice");
}

// The text on `answers` also explains `questions`, which has none of its own, so the two entries
// should stay next to each other.
constexpr auto describe(tavro::codec::type_t<ShareOfVoice>) {
  using namespace tavro::codec;
  using S = ShareOfVoice;
  return record<S>(
             "ShareOfVoice", field<&S::own_host>("own_host"), field<&S::window_days>("window_days"),
             field<&S::answers>("answers", doc("Answers (successful engine replies) in the "
                                               "window, and questions behind them.")),
             field<&S::questions>("questions"), field<&S::share>("share"),
             field<&S::previous_share>("previous_share"),
             field<&S::mention_share>("mention_share", doc("Share of answers that name the brand "
                                                           "without citing the site.")),
             field<&S::hosts>("hosts"), field<&S::weeks>("weeks"), field<&S::engines>("engines"))
      .in("tavro_mox::voice");
}

constexpr auto describe(tavro::codec::type_t<SuggestedQuestion>) {
  using namespace tavro::codec;
  using Q = SuggestedQuestion;
  return record<Q>("SuggestedQuestion", field<&Q::question>("question"),
                   field<&Q::url>("url", doc("The page that answers it \u2014 the probe's "
                                             "target.")),
                   field<&Q::probability>("probability"),
                   field<&Q::tracked>("tracked",
                                      doc("A probe schedule for this question already exists.")))
      .in("tavro_mox::voice");
}

// One wording of the question and the engines' outcomes for it.
struct ClusterQuestion {
  std::string query;
  // Can be lower than the number of engines asked: with four asked and one failing it is 3. It is
  // the base for `cited`, which cannot exceed it.
  std::int32_t answers = 0;
  std::int32_t cited = 0;
  // Carries the full results, judgments included, so a report can be opened down to a single
  // answer without another request, at the cost of a large message.
  std::vector<CitationResult> results;
  // Concerns the question as a whole; the failure of one engine is in the `error` of that engine's
  // result.
  std::string error;

  friend bool operator==(const ClusterQuestion&, const ClusterQuestion&) = default;
};

// One engine over all wordings.
struct ClusterEngine {
  // The same answers as in the questions, grouped the other way. Three wordings asked of two
  // engines without failures give 6 answers: 2 for each question and 3 for each engine. Adding up
  // either list gives the report's total.
  std::string engine;
  std::int32_t answers = 0;
  std::int32_t cited = 0;

  friend bool operator==(const ClusterEngine&, const ClusterEngine&) = default;
};

// A competitor and how widely the cluster cites it.
struct ClusterHost {
  std::string host;
  // Counts answers, while `questions` counts wordings. A host cited by two engines for one wording
  // and by one engine for another has 3 answers but 2 questions.
  std::int32_t answers = 0;
  std::int32_t questions = 0;

  friend bool operator==(const ClusterHost&, const ClusterHost&) = default;
};

// How a wording cluster's questions fared.
enum class ClusterVerdict { stable, wording, absent, unknown };

// The verdict goes by wordings, not by single answers. With three wordings, being cited for all
// three is "stable", for one or two "wording" and for none "absent"; "unknown" is kept for the
// case without answers, which would otherwise look like "absent".
constexpr auto describe(tavro::codec::type_t<ClusterVerdict>) {
  using namespace tavro::codec;
  return enumeration<ClusterVerdict>(
             "ClusterVerdict", variant("stable", "Cited for every wording."),
             variant("wording", "Cited for some wordings."), variant("absent", "Cited for none."),
             variant("unknown", "No answers."))
      .in("tavro_mox::cluster")
      .doc("How the site fared across the wordings of one question.");
}

// Every wording of one question asked of the engines, added up.
struct ClusterReport {
  std::vector<ClusterQuestion> questions;
  std::int32_t answers = 0;
  // The totals narrow step by step: `exact` is at most `cited`, and `cited` at most `answers`. For
  // example, of 6 answers 4 may cite the site and only 1 of those the probed page itself.
  std::int32_t cited = 0;
  std::int32_t exact = 0;
  std::vector<ClusterEngine> engines;
  // Needs at least two wordings per host, so it stays empty for a report on a single wording,
  // however many competitors were cited there.
  std::vector<ClusterHost> recurring;
  // Starts as the empty word, which is not the same as "unknown"; code that fills a report has to
  // set the verdict even when no answers came.
  tavro::codec::OpenEnum<ClusterVerdict> verdict;

  friend bool operator==(const ClusterReport&, const ClusterReport&) = default;
};

// `results` is encoded through the descriptor of CitationResult, so that record's keys and
// fallbacks apply inside the cluster as well.
constexpr auto describe(tavro::codec::type_t<ClusterQuestion>) {
  using namespace tavro::codec;
  using Q = ClusterQuestion;
  return record<Q>("ClusterQuestion", field<&Q::query>("query"),
                   field<&Q::answers>("answers", doc("Answers that came back (failed engines "
                                                     "left out).")),
                   field<&Q::cited>("cited"), field<&Q::results>("results"),
                   field<&Q::error>("error", doc("Non-empty when the whole question failed.")))
      .in("tavro_mox::cluster");
}

constexpr auto describe(tavro::codec::type_t<ClusterEngine>) {
  using namespace tavro::codec;
  using E = ClusterEngine;
  return record<E>("ClusterEngine", field<&E::engine>("engine"), field<&E::answers>("answers"),
                   field<&E::cited>("cited"))
      .in("tavro_mox::cluster");
}

// `answers` has no text of its own; only `questions` explains what it counts, because the two are
// easily confused.
constexpr auto describe(tavro::codec::type_t<ClusterHost>) {
  using namespace tavro::codec;
  using H = ClusterHost;
  return record<H>("ClusterHost", field<&H::host>("host"), field<&H::answers>("answers"),
                   field<&H::questions>("questions", doc("In how many of the wordings it was "
                                                         "cited at least once.")))
      .in("tavro_mox::cluster")
      .doc("A competitor and how widely it is cited across the cluster.");
}

// The limit of two wordings and the order of `recurring` are only described here, not enforced:
// the list is encoded as it was filled, so a change to that rule has to be made in this text too.
constexpr auto describe(tavro::codec::type_t<ClusterReport>) {
  using namespace tavro::codec;
  using R = ClusterReport;
  return record<R>(
             "ClusterReport", field<&R::questions>("questions"), field<&R::answers>("answers"),
             field<&R::cited>("cited"),
             field<&R::exact>("exact", doc("Cited through the probed page itself, not another "
                                           "page on the site.")),
             field<&R::engines>("engines"),
             field<&R::recurring>("recurring", doc("Competitors cited in at least two wordings, "
                                                   "most widely cited first.")),
             field<&R::verdict>("verdict"))
      .in("tavro_mox::cluster");
}

}  // namespace tavro_mox::records
