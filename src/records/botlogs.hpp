#pragma once

// The records of bot logs: the analysis of one access log (`botlog::BotLogReport` with its
// `BotActivity`, `DailyHits` and `PathHits` rows and the `RobotsVerdict`) and how far its
// reading is (`botlog::BotLogProgress`), a crawler's stored visits over time
// (`botlogs::BotTrend`) and the verdict on a crawler's addresses (`iprange::BotIpVerdict` with
// its `IpStatus`). All are only ever sent, as MessagePack maps.

#include <cstdint>
#include <string>
#include <vector>

#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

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
  std::string not_saved;

  friend bool operator==(const BotLogReport&, const BotLogReport&) = default;
};

// The payload of the "botlog" event while a log is read: how far the reading is.
struct BotLogProgress {
  std::string file;
  std::int64_t bytes_read = 0;   // of the file itself (for gzip: the packed bytes)
  std::int64_t bytes_total = 0;  // the file's size
  std::int64_t lines_read = 0;

  friend bool operator==(const BotLogProgress&, const BotLogProgress&) = default;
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
                     "first: a new crawler shows up here before the registry knows it.")),
             field<&B::not_saved>(
                 "not_saved", defaulted,
                 doc("Non-empty when the daily visits could not be kept for the project's "
                     "trends,\nand why: \"could not be saved: the disk is full\", \"… the "
                     "database is busy\".")))
      .in("tavro_mox::botlog")
      .doc("The whole analysis.");
}

constexpr auto describe(tavro::codec::type_t<BotLogProgress>) {
  using namespace tavro::codec;
  using P = BotLogProgress;
  return record<P>("BotLogProgress", field<&P::file>("file"),
                   field<&P::bytes_read>("bytes_read",
                                         doc("Of the file itself; for a gzip log, the packed "
                                             "bytes.")),
                   field<&P::bytes_total>("bytes_total", doc("The file's size.")),
                   field<&P::lines_read>("lines_read"))
      .in("tavro_mox::botlog")
      .doc("How far the reading of a log is, sent on \"botlog\" while it runs.");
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

}  // namespace tavro_mox::records
