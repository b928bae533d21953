#pragma once

// The address ranges that crawler operators publish for their crawlers: IP addresses and
// ranges, reading a published document, and testing an address against a range.
//
// A document is JSON: either an array of prefix texts, or an object with a "prefixes" array
// whose entries are prefix texts or objects carrying one under "ipv4Prefix", "ipv6Prefix" or
// "prefix", and a publication label under "creationTime" (else "syncToken").

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::botlogs {

// An IPv4 address (in the first four bytes) or an IPv6 address.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The whole text as an IPv4 address in dotted-decimal form or as an IPv6 address (no zone, no
// brackets, nothing around it); nothing otherwise.
[[nodiscard]] std::optional<IpAddress> parse_ip(std::string_view text);

// A network and its prefix length (0–32 for IPv4, 0–128 for IPv6); the bits beyond the prefix
// are kept as written and ignored by `contains`.
struct IpRange {
  IpAddress network;
  std::uint8_t prefix = 0;

  friend bool operator==(const IpRange&, const IpRange&) = default;
};

// Whether the range holds the address. An IPv4 address and an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) are the same address to either family of range.
[[nodiscard]] bool contains(const IpRange& range, const IpAddress& address);

// A parsed document: its ranges in document order (never none) and the publisher's label.
struct RangeList {
  std::vector<IpRange> ranges;
  std::string published;  // "" when the document has none

  // Whether some range holds the address, the ranges tried in document order.
  [[nodiscard]] bool holds(const IpAddress& address) const;

  friend bool operator==(const RangeList&, const RangeList&) = default;
};

// Reads a document. Entries that are not a usable prefix are skipped; fails with "not JSON: {}"
// or "the file lists no address ranges".
[[nodiscard]] std::expected<RangeList, std::string> parse_ranges(std::string_view text);

}  // namespace tavro_mox::botlogs
