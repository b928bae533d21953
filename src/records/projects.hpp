#pragma once

// The records of the smaller features: projects, monitors with their alerts and the state a
// monitor keeps between runs, the run log, the background runner's status, report comparisons and
// score trends, generated files, the agency pack, drafts, the fix agent's event payloads, bot-log
// analysis with crawler trends and address verdicts, and the Search Console connection.
//
// All are sent as MessagePack maps. Only the monitor's watch state (`monitors::WatchState` with
// its `monitors::Seen` entries) is stored, as JSON in the `last_state` column of `monitors`: its
// three fields default when absent (an empty map, an empty text, 0), while both fields of a
// `Seen` are required.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/checks.hpp"
#include "records/reader.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

struct Project {
  std::int64_t id = 0;
  std::string name;
  std::string site_url;    // empty when none was given
  std::string local_path;  // the folder the fix agent works in; empty when none
  std::string created_at;

  friend bool operator==(const Project&, const Project&) = default;
};

constexpr auto describe(tavro::codec::type_t<Project>) {
  using namespace tavro::codec;
  using P = Project;
  return record<P>("Project", field<&P::id>("id"), field<&P::name>("name"),
                   field<&P::site_url>("site_url"), field<&P::local_path>("local_path"),
                   field<&P::created_at>("created_at"))
      .in("tavro_mox::projects");
}

// A page watched on an interval.
struct Monitor {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string url;
  std::string keyword;
  std::string recipe;
  std::int64_t interval_hours = 0;
  bool enabled = false;
  std::int64_t last_run_at = 0;
  std::int64_t last_score = 0;  // -1 before the first good run
  std::int64_t failures = 0;
  std::string created_at;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// One watched check as the last good run saw it.
struct Seen {
  std::string status;
  std::string detail;

  friend bool operator==(const Seen&, const Seen&) = default;
};

// What a monitor saw on its last good run; `checks` is keyed by check id and written in
// ascending byte order of the keys.
struct WatchState {
  std::map<std::string, Seen> checks;
  std::string canonical;
  std::int32_t words = 0;

  friend bool operator==(const WatchState&, const WatchState&) = default;
};

constexpr auto describe(tavro::codec::type_t<Monitor>) {
  using namespace tavro::codec;
  using M = Monitor;
  return record<M>("Monitor", field<&M::id>("id"), field<&M::project_id>("project_id"),
                   field<&M::url>("url"), field<&M::keyword>("keyword"),
                   field<&M::recipe>("recipe"), field<&M::interval_hours>("interval_hours"),
                   field<&M::enabled>("enabled"), field<&M::last_run_at>("last_run_at"),
                   field<&M::last_score>("last_score"),
                   field<&M::failures>("failures", defaulted,
                                       doc("Consecutive failed runs; drives the retry backoff and "
                                           "is shown in the UI.")),
                   field<&M::created_at>("created_at"))
      .in("tavro_mox::monitors");
}

constexpr auto describe(tavro::codec::type_t<Seen>) {
  using namespace tavro::codec;
  return record<Seen>("Seen", field<&Seen::status>("status"), field<&Seen::detail>("detail"));
}

constexpr auto describe(tavro::codec::type_t<WatchState>) {
  using namespace tavro::codec;
  using W = WatchState;
  return record<W>("WatchState", field<&W::checks>("checks", defaulted),
                   field<&W::canonical>("canonical", defaulted),
                   field<&W::words>("words", defaulted));
}

struct BackgroundStatus {
  bool enabled = false;
  bool installed = false;
  std::int64_t last_tick = 0;
  std::string exe;
  std::string log_path;
  std::int64_t interval_secs = 0;
  std::string error;

  friend bool operator==(const BackgroundStatus&, const BackgroundStatus&) = default;
};

constexpr auto describe(tavro::codec::type_t<BackgroundStatus>) {
  using namespace tavro::codec;
  using B = BackgroundStatus;
  return record<B>("BackgroundStatus", field<&B::enabled>("enabled", doc("The setting.")),
                   field<&B::installed>("installed",
                                        doc("A launchd definition exists for this executable.")),
                   field<&B::last_tick>("last_tick", doc("Unix time of the last `tick`, 0 when it "
                                                         "has never run.")),
                   field<&B::exe>("exe"), field<&B::log_path>("log_path"),
                   field<&B::interval_secs>("interval_secs"),
                   field<&B::error>("error", doc("Non-empty when installing or removing the agent "
                                                 "failed.")))
      .in("tavro_mox::background");
}

// A check named in a comparison, copied from the newer report.
struct CheckRef {
  std::string id;
  std::string label;
  std::string category;
  std::string status;

  friend bool operator==(const CheckRef&, const CheckRef&) = default;
};

// The difference between two stored page reports `a` (older) and `b`.
struct Comparison {
  std::string url;
  std::int64_t score_a = 0;
  std::int64_t score_b = 0;
  std::int64_t delta = 0;
  std::string created_a;
  std::string created_b;
  std::vector<CheckRef> fixed;
  std::vector<CheckRef> regressed;

  friend bool operator==(const Comparison&, const Comparison&) = default;
};

constexpr auto describe(tavro::codec::type_t<CheckRef>) {
  using namespace tavro::codec;
  using C = CheckRef;
  return record<C>("CheckRef", field<&C::id>("id"), field<&C::label>("label"),
                   field<&C::category>("category"), field<&C::status>("status"))
      .in("tavro_mox::trends");
}

constexpr auto describe(tavro::codec::type_t<Comparison>) {
  using namespace tavro::codec;
  using C = Comparison;
  return record<C>("Comparison", field<&C::url>("url"), field<&C::score_a>("score_a"),
                   field<&C::score_b>("score_b"), field<&C::delta>("delta"),
                   field<&C::created_a>("created_a"), field<&C::created_b>("created_b"),
                   field<&C::fixed>("fixed"), field<&C::regressed>("regressed"))
      .in("tavro_mox::trends");
}

// The scores of one URL over its stored reports, oldest to newest.
struct UrlTrend {
  std::string url;
  std::int64_t runs = 0;
  std::int64_t latest_score = 0;
  std::int64_t first_score = 0;
  std::int64_t delta = 0;
  std::vector<std::int32_t> scores;
  std::int64_t last_report_id = 0;
  std::string last_created_at;

  friend bool operator==(const UrlTrend&, const UrlTrend&) = default;
};

constexpr auto describe(tavro::codec::type_t<UrlTrend>) {
  using namespace tavro::codec;
  using U = UrlTrend;
  return record<U>("UrlTrend", field<&U::url>("url"), field<&U::runs>("runs"),
                   field<&U::latest_score>("latest_score"), field<&U::first_score>("first_score"),
                   field<&U::delta>("delta"), field<&U::scores>("scores"),
                   field<&U::last_report_id>("last_report_id"),
                   field<&U::last_created_at>("last_created_at"))
      .in("tavro_mox::trends");
}

struct Generated {
  std::string suggested_path;
  std::string content;
  std::string provenance;
  std::string note;  // why there was nothing to generate; empty otherwise

  friend bool operator==(const Generated&, const Generated&) = default;
};

constexpr auto describe(tavro::codec::type_t<Generated>) {
  using namespace tavro::codec;
  using G = Generated;
  return record<G>("Generated",
                   field<&G::suggested_path>("suggested_path",
                                             doc("Suggested path relative to the project root.")),
                   field<&G::content>("content"),
                   field<&G::provenance>("provenance", doc("What it was built from, so the user "
                                                           "can judge it.")),
                   field<&G::note>("note", doc("Non-empty when there was nothing to generate, and "
                                               "why.")))
      .in("tavro_mox::generators")
      .doc("A generated file, ready to preview, copy, or save.");
}

struct PackResult {
  std::string dir;
  std::vector<std::string> files;
  std::vector<std::string> skipped;

  friend bool operator==(const PackResult&, const PackResult&) = default;
};

constexpr auto describe(tavro::codec::type_t<PackResult>) {
  using namespace tavro::codec;
  return record<PackResult>(
             "PackResult", field<&PackResult::dir>("dir", doc("The folder that was written.")),
             field<&PackResult::files>("files", doc("Files in it, relative to `dir`.")),
             field<&PackResult::skipped>("skipped", doc("What was left out, and why.")))
      .in("tavro_mox::pack");
}

struct DraftReport {
  std::string format;  // "markdown" or "html"
  std::string title;
  std::int32_t words = 0;
  ReaderView reader;
  std::vector<Passage> passages;
  std::vector<Check> checks;

  friend bool operator==(const DraftReport&, const DraftReport&) = default;
};

struct DraftCoverage {
  double coverage = 0;  // 0 … 4; -1 when not judged
  double confidence = 0;
  std::string word;
  std::string error;

  friend bool operator==(const DraftCoverage&, const DraftCoverage&) = default;
};

constexpr auto describe(tavro::codec::type_t<DraftReport>) {
  using namespace tavro::codec;
  using D = DraftReport;
  return record<D>(
             "DraftReport", field<&D::format>("format", doc("`markdown` or `html`, as detected.")),
             field<&D::title>("title", doc("The first H1 (Markdown) or the `<title>` (HTML).")),
             field<&D::words>("words"),
             field<&D::reader>("reader", doc("The main text as an engine extracts it, with the "
                                             "reading budget drawn in.")),
             field<&D::passages>("passages", doc("Candidate quotes, best first, with what earns "
                                                 "and costs each its score.")),
             field<&D::checks>("checks", doc("The content checks only.")))
      .in("tavro_mox::draft");
}

constexpr auto describe(tavro::codec::type_t<DraftCoverage>) {
  using namespace tavro::codec;
  using D = DraftCoverage;
  return record<D>("DraftCoverage",
                   field<&D::coverage>("coverage", doc("0\u20134; `-1` when not judged.")),
                   field<&D::confidence>("confidence"),
                   field<&D::word>("word", doc("The score in words, as the probe shows it.")),
                   field<&D::error>("error"))
      .in("tavro_mox::draft")
      .doc("How completely the draft answers a question, judged by Jev.");
}

// The payload of the "ai:fix" event: kind "status", "tool", "write" or "done".
struct FixMessage {
  std::string kind;
  std::string text;

  friend bool operator==(const FixMessage&, const FixMessage&) = default;
};

// The payload of the "ai:confirm" event: a file write waiting for the user's approval.
struct WriteRequest {
  std::int64_t id = 0;
  std::string path;
  std::uint64_t bytes = 0;
  std::string preview;

  friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};

constexpr auto describe(tavro::codec::type_t<FixMessage>) {
  using namespace tavro::codec;
  return record<FixMessage>("FixMessage", field<&FixMessage::kind>("kind"),
                            field<&FixMessage::text>("text"))
      .in("tavro_mox::ai")
      .doc("One line of a fix run on the `ai:fix` channel.");
}

constexpr auto describe(tavro::codec::type_t<WriteRequest>) {
  using namespace tavro::codec;
  using W = WriteRequest;
  return record<W>("WriteRequest", field<&W::id>("id"), field<&W::path>("path"),
                   field<&W::bytes>("bytes"), field<&W::preview>("preview"))
      .in("tavro_mox::fs_tools")
      .doc("A file write waiting for the user's approval, on the `ai:confirm` channel.");
}

// A path (or, in `unknown_agents`, a user agent) with its request count.
struct PathHits {
  std::string path;
  std::int64_t hits = 0;

  friend bool operator==(const PathHits&, const PathHits&) = default;
};

// Visits of one crawler on one day ("YYYY-MM-DD", the log's local time).
struct DailyHits {
  std::string day;
  std::string bot;
  std::int64_t hits = 0;

  friend bool operator==(const DailyHits&, const DailyHits&) = default;
};

// What the site's robots.txt says about a crawler at the site root.
enum class RobotsVerdict : std::uint8_t { allowed, blocked, unknown };

constexpr auto describe(tavro::codec::type_t<RobotsVerdict>) {
  return tavro::codec::enumeration<RobotsVerdict>("RobotsVerdict", "allowed", "blocked", "unknown")
      .in("tavro_mox::botlogs")
      .doc("What the site's robots.txt says about a crawler at the site root.");
}

// One crawler's activity in the log.
struct BotActivity {
  std::string name;
  std::string operator_name;  // the key "operator"
  std::string purpose;
  std::int64_t hits = 0;
  std::int64_t unique_paths = 0;
  std::int64_t ok = 0;
  std::int64_t redirect = 0;
  std::int64_t client_error = 0;
  std::int64_t server_error = 0;
  std::string first_seen;
  std::string last_seen;
  std::vector<PathHits> top_paths;
  RobotsVerdict robots = RobotsVerdict::unknown;
  bool robots_only = false;
  bool blocked_but_visiting = false;

  friend bool operator==(const BotActivity&, const BotActivity&) = default;
};

// The analysis of one access log for AI-crawler activity.
struct BotLogReport {
  std::string file;
  std::vector<DailyHits> daily;
  std::int64_t lines_read = 0;
  std::int64_t lines_unparsed = 0;
  std::int64_t total_requests = 0;
  std::int64_t ai_requests = 0;
  std::vector<BotActivity> bots;
  std::vector<BotActivity> absent;
  std::string first_seen;
  std::string last_seen;
  std::string robots_source;
  bool truncated = false;
  std::string error;
  std::vector<PathHits> unknown_agents;

  friend bool operator==(const BotLogReport&, const BotLogReport&) = default;
};

constexpr auto describe(tavro::codec::type_t<PathHits>) {
  using namespace tavro::codec;
  return record<PathHits>("PathHits", field<&PathHits::path>("path"),
                          field<&PathHits::hits>("hits"))
      .in("tavro_mox::botlog");
}

constexpr auto describe(tavro::codec::type_t<DailyHits>) {
  using namespace tavro::codec;
  return record<DailyHits>(
             "DailyHits",
             field<&DailyHits::day>("day", doc("`YYYY-MM-DD`, in the log's own local time.")),
             field<&DailyHits::bot>("bot"), field<&DailyHits::hits>("hits"))
      .in("tavro_mox::botlog")
      .doc("Visits by one crawler on one day.");
}

constexpr auto describe(tavro::codec::type_t<BotActivity>) {
  using namespace tavro::codec;
  using B = BotActivity;
  return record<B>(
             "BotActivity", field<&B::name>("name"), field<&B::operator_name>("operator"),
             field<&B::purpose>("purpose", doc(R"("answers" | "training" | "search")")),
             field<&B::hits>("hits"), field<&B::unique_paths>("unique_paths"), field<&B::ok>("ok"),
             field<&B::redirect>("redirect"), field<&B::client_error>("client_error"),
             field<&B::server_error>("server_error"), field<&B::first_seen>("first_seen"),
             field<&B::last_seen>("last_seen"), field<&B::top_paths>("top_paths"),
             field<&B::robots>("robots",
                               doc("robots.txt verdict for this crawler, when a robots.txt was "
                                   "available.")),
             field<&B::robots_only>(
                 "robots_only",
                 doc("Set when the crawler is governed by robots.txt but never appears in logs\n"
                     "as a visitor (Google-Extended, Applebot-Extended).")),
             field<&B::blocked_but_visiting>(
                 "blocked_but_visiting",
                 doc("The log shows visits from a crawler robots.txt currently blocks. Either "
                     "the\nrule is newer than the log, or the crawler ignores it \u2014 both are "
                     "worth\nknowing, and neither is visible from robots.txt alone.")))
      .in("tavro_mox::botlog")
      .doc("One crawler's activity in the log.");
}

constexpr auto describe(tavro::codec::type_t<BotLogReport>) {
  using namespace tavro::codec;
  using B = BotLogReport;
  return record<B>(
             "BotLogReport", field<&B::file>("file"),
             field<&B::daily>(
                 "daily", defaulted,
                 doc("Visits per crawler per day, sorted by day then crawler \u2014 the time "
                     "series\nbehind \"did ClaudeBot come back after we changed "
                     "robots.txt?\".")),
             field<&B::lines_read>("lines_read"),
             field<&B::lines_unparsed>(
                 "lines_unparsed",
                 doc("Lines that did not look like a supported log format. A high share means "
                     "the\nnumbers below describe only part of the file \u2014 say so rather "
                     "than imply\nthe site had no traffic.")),
             field<&B::total_requests>("total_requests"), field<&B::ai_requests>("ai_requests"),
             field<&B::bots>("bots"),
             field<&B::absent>("absent", doc("Crawlers we know of that never appear in the log.")),
             field<&B::first_seen>("first_seen"), field<&B::last_seen>("last_seen"),
             field<&B::robots_source>("robots_source", doc("Where the robots.txt verdicts came "
                                                           "from, or why there are none.")),
             field<&B::truncated>("truncated"), field<&B::error>("error"),
             field<&B::unknown_agents>(
                 "unknown_agents", defaulted,
                 doc("User-agents that look like bots but aren't in [`KNOWN_BOTS`], most hits\n"
                     "first: a new crawler shows up here before the registry knows it.")))
      .in("tavro_mox::botlog")
      .doc("The whole analysis.");
}

// One crawler's visits per day for a project, over the project's day axis.
struct BotTrend {
  std::string bot;                 // the display name as stored
  std::string purpose;             // the registry row's purpose word; empty for an unknown name
  std::vector<std::string> days;   // "YYYY-MM-DD", ascending; the same axis in every trend
  std::vector<std::int32_t> hits;  // per day of `days`, capped at 2,147,483,647
  std::int64_t total = 0;          // the sum of `hits`
  std::string first_day;           // the first and last day of the axis with visits
  std::string last_day;

  friend bool operator==(const BotTrend&, const BotTrend&) = default;
};

constexpr auto describe(tavro::codec::type_t<BotTrend>) {
  using namespace tavro::codec;
  using B = BotTrend;
  return record<B>(
             "BotTrend", field<&B::bot>("bot"),
             field<&B::purpose>("purpose", doc("answers | training | search")),
             field<&B::days>("days"),
             field<&B::hits>(
                 "hits",
                 doc("Per day, aligned with `days`. 32-bit because the bindings generator "
                     "refuses\nlists of 64-bit integers (score series are 32-bit for the same "
                     "reason); a day will not see 2^31 hits.")),
             field<&B::total>("total"), field<&B::first_day>("first_day"),
             field<&B::last_day>("last_day"))
      .in("tavro_mox::botlogs")
      .doc(
          "One crawler's visits over time for a project, days filled in so a quiet day\n"
          "shows as zero rather than vanishing.");
}

// How a crawler's visits compare with the address ranges its operator publishes: `verified`
// (every hit from published ranges), `mixed` (some were not), `spoofed` (none were),
// `unverifiable` (no published list), `unavailable` (the list could not be fetched).
enum class IpStatus : std::uint8_t { verified, mixed, spoofed, unverifiable, unavailable };

constexpr auto describe(tavro::codec::type_t<IpStatus>) {
  using namespace tavro::codec;
  return enumeration<IpStatus>("IpStatus",
                               variant("verified", "Every hit came from the published ranges."),
                               variant("mixed", "Some hits came from outside them."),
                               variant("spoofed", "No hit came from them."),
                               variant("unverifiable", "The operator publishes no list."),
                               variant("unavailable", "The list could not be fetched."))
      .in("tavro_mox::botlogs")
      .doc("How a crawler's visits compare with the address ranges its operator publishes.");
}

// The verdict for one crawler's visits.
struct BotIpVerdict {
  std::string name;  // the registry's display name
  IpStatus status = IpStatus::unverifiable;
  std::int64_t hits = 0;
  std::int64_t verified_hits = 0;  // from addresses inside a published range
  std::int64_t spoofed_hits = 0;   // from addresses outside every published range
  std::int64_t distinct_ips = 0;
  std::int64_t spoofed_ips = 0;
  // A few of the addresses that were not in the published ranges — enough to look up or block,
  // not the whole list.
  std::vector<std::string> sample_spoofed;
  // Where the ranges came from, and when the publisher dated them.
  std::string source;
  std::string published;
  std::string note;  // the sentence shown to the user

  friend bool operator==(const BotIpVerdict&, const BotIpVerdict&) = default;
};

constexpr auto describe(tavro::codec::type_t<BotIpVerdict>) {
  using namespace tavro::codec;
  using B = BotIpVerdict;
  return record<B>(
             "BotIpVerdict", field<&B::name>("name"), field<&B::status>("status"),
             field<&B::hits>("hits"), field<&B::verified_hits>("verified_hits"),
             field<&B::spoofed_hits>("spoofed_hits"), field<&B::distinct_ips>("distinct_ips"),
             field<&B::spoofed_ips>("spoofed_ips"),
             field<&B::sample_spoofed>(
                 "sample_spoofed",
                 doc("A few of the addresses that were not in the published ranges \u2014 "
                     "enough to\nlook up or block, not the whole list.")),
             field<&B::source>("source", doc("Where the ranges came from, and when the publisher "
                                             "dated them.")),
             field<&B::published>("published"), field<&B::note>("note"))
      .in("tavro_mox::iprange")
      .doc("The verdict for one crawler's visits.");
}

// One Search Console property of the connected account.
struct GscProperty {
  std::string site_url;          // as Google lists it: a URL prefix, or "sc-domain:" + a domain
  std::string permission_level;  // Google's word, "unknown" when the entry has none
  bool domain_property = false;
  bool covers_project = false;  // this property's data applies to the project's `site_url`
  // Unverified properties return no data, so the interface can grey them out.
  bool unverified = false;

  friend bool operator==(const GscProperty&, const GscProperty&) = default;
};

constexpr auto describe(tavro::codec::type_t<GscProperty>) {
  using namespace tavro::codec;
  using G = GscProperty;
  return record<G>(
             "GscProperty", field<&G::site_url>("site_url"),
             field<&G::permission_level>("permission_level"),
             field<&G::domain_property>("domain_property"),
             field<&G::covers_project>("covers_project", doc("This property's data applies to "
                                                             "the project's `site_url`.")),
             field<&G::unverified>("unverified", doc("Unverified properties return no data, so "
                                                     "the UI can grey them out.")))
      .in("tavro_mox::search_console")
      .doc("A property, plus whether it covers the current project's site.");
}

// The state of one Search Console connection.
struct GscStatus {
  bool configured = false;      // an OAuth client id and secret are saved
  bool connected = false;       // a refresh token is stored for the connection resolved to
  bool per_project = false;     // connections are per project rather than app-wide
  std::int64_t project_id = 0;  // 0 for the shared, app-wide connection

  friend bool operator==(const GscStatus&, const GscStatus&) = default;
};

constexpr auto describe(tavro::codec::type_t<GscStatus>) {
  using namespace tavro::codec;
  using G = GscStatus;
  return record<G>(
             "GscStatus",
             field<&G::configured>("configured", doc("An OAuth client id + secret are saved, so "
                                                     "a connection can be attempted.")),
             field<&G::connected>("connected", doc("A refresh token is stored for the connection "
                                                   "this call resolved to.")),
             field<&G::per_project>("per_project",
                                    doc("Connections are per project rather than app-wide.")),
             field<&G::project_id>("project_id", doc("The project this status refers to (0 = "
                                                     "the shared, app-wide connection).")))
      .in("tavro_mox::search_console")
      .doc("What the UI needs to render the Search Console panel.");
}

// A row of `alerts`, raised by a monitor or a scheduled probe.
struct Alert {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t monitor_id = 0;
  std::string url;
  std::string kind;
  std::string message;
  std::int64_t old_score = 0;
  std::int64_t new_score = 0;
  bool read = false;
  std::string created_at;

  friend bool operator==(const Alert&, const Alert&) = default;
};

constexpr auto describe(tavro::codec::type_t<Alert>) {
  using namespace tavro::codec;
  using A = Alert;
  return record<A>(
             "Alert", field<&A::id>("id"), field<&A::project_id>("project_id"),
             field<&A::monitor_id>("monitor_id"), field<&A::url>("url"),
             field<&A::kind>("kind",
                             doc("regression | improved | error, a red line (ai_blocked, noindex, "
                                 "nosnippet,\ncanonical_changed, content_drop), or a probe's "
                                 "citation_* kinds.")),
             field<&A::message>("message"), field<&A::old_score>("old_score"),
             field<&A::new_score>("new_score"), field<&A::read>("read"),
             field<&A::created_at>("created_at"))
      .in("tavro_mox::monitors");
}

// A row of `run_log`: one scheduled run (a monitor, a probe or a background pass).
struct RunEntry {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string kind;  // "monitor", "probe" or "tick"
  std::int64_t job_id = 0;
  std::string label;
  std::string runner;
  std::string status;  // "ok", "failed", "skipped" or "running"
  std::string error;
  std::string detail;
  std::int64_t started_at = 0;
  std::int64_t finished_at = 0;
  std::int64_t next_attempt_at = 0;
  std::string created_at;

  friend bool operator==(const RunEntry&, const RunEntry&) = default;
};

constexpr auto describe(tavro::codec::type_t<RunEntry>) {
  using namespace tavro::codec;
  using R = RunEntry;
  return record<R>("RunEntry", field<&R::id>("id"), field<&R::project_id>("project_id"),
                   field<&R::kind>("kind"), field<&R::job_id>("job_id"), field<&R::label>("label"),
                   field<&R::runner>("runner"), field<&R::status>("status"),
                   field<&R::error>("error"), field<&R::detail>("detail"),
                   field<&R::started_at>("started_at"), field<&R::finished_at>("finished_at"),
                   field<&R::next_attempt_at>("next_attempt_at"),
                   field<&R::created_at>("created_at"))
      .in("tavro_mox::runlog")
      .doc("A run-log row as the UI shows it.");
}

}  // namespace tavro_mox::records
