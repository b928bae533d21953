/*
 * Judges whether the crawler visits in a log came from the operators' own addresses.
 * verify_bot_ips checks the path, has count_ips_blocking tally visits by crawler and address in a
 * blocking job, then loads the address list for each crawler that was seen and passes both to
 * judge_visits. The tallies are indexed by position in KNOWN_BOTS, which ties a count back to its
 * crawler.
 */
#include "botlogs/verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "botlogs/agent_cache.hpp"
#include "botlogs/blocking_job.hpp"
#include "botlogs/intake.hpp"
#include "botlogs/line.hpp"

namespace tavro_mox::botlogs {

namespace {

namespace site = web::site;
using records::IpStatus;

// Reads the status, name and tallies of the verdict, so it must be called after they are set. With
// 100 hits, 90 verified and 10 from one outside address, the mixed text says "90 of 100 visits"
// and "from 1 address".
std::string note(const records::BotIpVerdict& v) {
  switch (v.status) {
    case IpStatus::verified:
      return fmt::format("Every one of {} visits came from {}'s published ranges.", v.hits, v.name);
    case IpStatus::spoofed:
      return fmt::format(
          "None of the {} visits came from {}'s published ranges \u2014 something else is "
          "borrowing its User-Agent.",
          v.hits, v.name);
    case IpStatus::mixed:
      return fmt::format(
          "{} of {} visits came from {}'s published ranges; {} did not, from {} address{}.",
          v.verified_hits, v.hits, v.name, v.spoofed_hits, v.spoofed_ips,
          v.spoofed_ips == 1 ? "" : "es");
    case IpStatus::unverifiable:
      return fmt::format(
          "{}'s operator publishes no address list; these visits cannot be verified.", v.name);
    case IpStatus::unavailable:
      return "The published address list could not be fetched; try again later.";
  }
  return {};
}

std::vector<AddressVisits> ranked(const TextCounts<std::uint64_t>& counts) {
  std::vector<AddressVisits> out;
  // Asking for size() entries means that none is cut off by the ranking.
  for (auto& [address, visits] : counts.ranked(counts.size())) {
    out.push_back({std::move(address), visits});
  }
  return out;
}

}  // namespace

std::expected<IpCounts, std::string> count_ips_blocking(const std::string& path) {
  auto source = read_log(path);
  if (!source) return std::unexpected(std::move(source.error()));
  IpCounts counts;
  AgentCache agents;
  std::size_t taken = 0;
  while (taken < kMaxVerifyLines) {
    const auto text = source->next_line();
    if (!text) break;
    // Counted before parsing, so lines that are malformed or not from a crawler use up the limit
    // too, which bounds the work on a huge log.
    ++taken;
    const auto line = parse_line(*text);
    if (!line) continue;
    const site::KnownBot* bot = agents.classify(line->agent).bot;
    if (bot == nullptr) continue;
    // The subtraction gives the registry index, which holds only because `bot` points into
    // KNOWN_BOTS itself and not to a copy.
    auto& row = counts[static_cast<std::size_t>(bot - site::KNOWN_BOTS.data())];
    // The counter is created at the crawler's first visit; an empty slot later means that the
    // crawler was not seen.
    if (!row) row.emplace(kMaxAddresses, kMaxAddressBytes);
    row->add(line->ip);
  }
  return counts;
}

records::BotIpVerdict judge_visits(const site::KnownBot& bot,
                                   const std::vector<AddressVisits>& addresses,
                                   const RangeSource* source,
                                   const std::optional<RangeList>& ranges) {
  records::BotIpVerdict v;
  v.name = bot.name;
  v.distinct_ips = static_cast<std::int64_t>(addresses.size());
  // Summed before the early return, so a verdict without a list still reports its hits and can be
  // sorted by them.
  for (const AddressVisits& a : addresses) v.hits += static_cast<std::int64_t>(a.visits);
  if (source == nullptr || !ranges) {
    v.status = source == nullptr ? IpStatus::unverifiable : IpStatus::unavailable;
    if (source != nullptr) v.source = source->url;
    v.note = note(v);
    return v;
  }
  for (const AddressVisits& a : addresses) {
    const auto ip = parse_ip(a.address);
    // An address text that parse_ip cannot read is counted with those outside the ranges.
    if (ip && ranges->holds(*ip)) {
      v.verified_hits += static_cast<std::int64_t>(a.visits);
      continue;
    }
    v.spoofed_hits += static_cast<std::int64_t>(a.visits);
    ++v.spoofed_ips;
    // The samples are the first ones met, so they follow the order of `addresses`.
    if (v.sample_spoofed.size() < kSpoofedSamples) v.sample_spoofed.push_back(a.address);
  }
  v.status = v.spoofed_hits == 0    ? IpStatus::verified
             : v.verified_hits == 0 ? IpStatus::spoofed
                                    : IpStatus::mixed;
  v.source = source->url;
  v.published = ranges->published;
  v.note = note(v);
  return v;
}

tavro::rt::Task<std::expected<std::vector<records::BotIpVerdict>, std::string>> verify_bot_ips(
    RangeConfig config, std::string path) {
  auto checked = check_log_file(path);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto job = [file = std::move(*checked)] { return count_ips_blocking(file); };
  auto counts = co_await detail::run_log_job(std::move(job));
  if (!counts) co_return std::unexpected(std::move(counts.error()));

  std::vector<records::BotIpVerdict> verdicts;
  for (std::size_t row = 0; row < site::KNOWN_BOTS.size(); ++row) {
    if (!(*counts)[row]) continue;
    const site::KnownBot& bot = site::KNOWN_BOTS[row];
    // `source` points into config.sources, so `config` must stay in place during the loop;
    // load_ranges is given a copy.
    const RangeSource* source = source_for(config, bot.robots_token);
    std::optional<RangeList> ranges;
    if (source != nullptr) ranges = co_await load_ranges(config, source->url);
    verdicts.push_back(judge_visits(bot, ranked(*(*counts)[row]), source, ranges));
  }
  // The verdicts were added in registry order, and the stable sort keeps that order among equal
  // hits.
  std::stable_sort(verdicts.begin(), verdicts.end(),
                   [](const auto& a, const auto& b) { return a.hits > b.hits; });
  co_return verdicts;
}

}  // namespace tavro_mox::botlogs
