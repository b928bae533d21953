#pragma once

// Crawler address verification: the visits of the registry's crawlers in a log, grouped by
// client address and compared with the address ranges each operator publishes. Anyone can send a
// crawler's user agent; a visit from outside the operator's ranges is reported as not from that
// crawler, never as the crawler.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "botlogs/counts.hpp"
#include "botlogs/published.hpp"
#include "botlogs/ranges.hpp"
#include "records/botlogs.hpp"
#include "tavro/rt/executor.hpp"
#include "web/site/crawlers.hpp"

namespace tavro_mox::botlogs {

// The command's documentation, as the command table describes it.
inline constexpr std::string_view kVerifyBotIpsDoc =
    "Verify the log's crawler visits against the operators' published address\nranges. The "
    "addresses never leave the machine: the published lists are\ndownloaded (and cached for a "
    "week) and the comparison is local.";

// Lines taken from one log; the rest is not counted.
inline constexpr std::size_t kMaxVerifyLines = 5'000'000;
// Different addresses counted per crawler; a visit from a further one is not counted at all.
inline constexpr std::size_t kMaxAddresses = 20'000;
inline constexpr std::size_t kMaxAddressBytes = 2 << 20;
inline constexpr std::size_t kSpoofedSamples = 5;

// Visits per client address (as logged), per registry row that has any.
using IpCounts = std::array<std::optional<TextCounts<std::uint64_t>>, web::site::KNOWN_BOTS.size()>;

// Reads the log and counts the crawlers' visits by address ("Could not read {}: {}").
[[nodiscard]] std::expected<IpCounts, std::string> count_ips_blocking(const std::string& path);

// One address of a crawler with its visits.
struct AddressVisits {
  std::string address;
  std::uint64_t visits = 0;
};

// The verdict for one crawler's addresses, most visits first: `source` is its published list
// (none: its operator publishes none) and `ranges` what loading that list gave (none: it could
// not be had).
[[nodiscard]] records::BotIpVerdict judge_visits(const web::site::KnownBot& bot,
                                                 const std::vector<AddressVisits>& addresses,
                                                 const RangeSource* source,
                                                 const std::optional<RangeList>& ranges);

// `verify_bot_ips`: checks the path, counts on the blocking pool ("Log analysis failed: {}" when
// that work panics), loads each crawler's list and judges it; one verdict per crawler in the
// log, most hits first and equal hits in registry order.
tavro::rt::Task<std::expected<std::vector<records::BotIpVerdict>, std::string>> verify_bot_ips(
    RangeConfig config, std::string path);

}  // namespace tavro_mox::botlogs
