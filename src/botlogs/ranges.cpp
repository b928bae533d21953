/*
 * Turns JSON lists of address prefixes into IpRange values and tests addresses against them.
 * parse_ranges finds the array of entries, entry_prefix takes the text out of each entry, and
 * parse_prefix with parse_ip turns that text into bytes in network order. RangeList::holds then
 * asks contains about one range after another until one matches, and contains brings both sides to
 * one address family before same_prefix compares bits. Nothing is kept between calls.
 */
#include "botlogs/ranges.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tavro/codec/outside_json.hpp"
#include "tavro/text.hpp"
#include "web/http/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::botlogs {

namespace {

using nlohmann::json;

// The IPv4 address that an IPv4-mapped IPv6 address (::ffff:a.b.c.d) carries.
std::optional<IpAddress> unmapped(const IpAddress& address) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!address.v6 || std::memcmp(address.bytes.data(), kMapped, 12) != 0) return std::nullopt;
  IpAddress v4;
  // The IPv4 bytes move to the front and the other twelve stay zero, because equality on IpAddress
  // compares all sixteen.
  std::memcpy(v4.bytes.data(), address.bytes.data() + 12, 4);
  return v4;
}

// The reverse of unmapped. The caller must pass an IPv4 address, since v6 is not checked here.
IpAddress mapped(const IpAddress& v4) {
  IpAddress v6{true, {}};
  v6.bytes[10] = v6.bytes[11] = 0xFF;
  std::memcpy(v6.bytes.data() + 12, v4.bytes.data(), 4);
  return v6;
}

// Whether the first `bits` bits agree. The caller keeps `bits` within the array, at most 128; zero
// bits match any address.
bool same_prefix(const std::uint8_t* a, const std::uint8_t* b, unsigned bits) {
  // Byte by byte: most ranges differ from an address in their first byte.
  const unsigned whole = bits / 8;
  for (unsigned i = 0; i < whole; ++i) {
    if (a[i] != b[i]) return false;
  }
  const unsigned rest = bits % 8;
  // Stopping here also keeps a /128 from reading a[16], one past the array.
  if (rest == 0) return true;
  // For a /20, two whole bytes have matched and rest is 4, so the mask is 0xF0 and only the upper
  // half of the third byte counts.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// A prefix length written with digits only and at most one "+" before them.
std::optional<unsigned> prefix_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "24x", and the 255 bound makes the caller's
  // narrowing to a byte lossless.
  if (error != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
  return value;
}

std::optional<IpRange> parse_prefix(std::string_view text) {
  text = tavro::text::trim_unicode(text);
  const std::size_t slash = text.find('/');
  const auto address = parse_ip(text.substr(0, slash));
  if (!address) return std::nullopt;
  const unsigned max = address->v6 ? 128 : 32;
  // A bare address is a range of one: /32 or /128.
  if (slash == std::string_view::npos) return IpRange{*address, static_cast<std::uint8_t>(max)};
  const auto length = prefix_length(tavro::text::trim_unicode(text.substr(slash + 1)));
  if (!length || *length > max) return std::nullopt;
  return IpRange{*address, static_cast<std::uint8_t>(*length)};
}

// The prefix text an entry gives, if any.
const std::string* entry_prefix(const json& entry) {
  if (entry.is_string()) return entry.get_ptr<const std::string*>();
  if (!entry.is_object()) return nullptr;
  // The first of these keys that is present decides; get_ptr gives null when its value is not a
  // string.
  for (const char* key : {"ipv4Prefix", "ipv6Prefix", "prefix"}) {
    if (const auto it = entry.find(key); it != entry.end())
      return it->get_ptr<const std::string*>();
  }
  return nullptr;
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  char buffer[64];
  // inet_pton needs a terminated string, so the text must leave room for the final zero byte.
  if (text.size() >= sizeof buffer) return std::nullopt;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  IpAddress out;
  if (::inet_pton(AF_INET, buffer, out.bytes.data()) == 1) return out;
  out.v6 = true;
  if (::inet_pton(AF_INET6, buffer, out.bytes.data()) == 1) return out;
  return std::nullopt;
}

bool contains(const IpRange& range, const IpAddress& address) {
  if (range.network.v6 == address.v6) {
    return same_prefix(range.network.bytes.data(), address.bytes.data(), range.prefix);
  }
  if (range.network.v6) {  // an IPv4 address against an IPv6 range: as ::ffff:a.b.c.d
    return same_prefix(range.network.bytes.data(), mapped(address).bytes.data(), range.prefix);
  }
  // An IPv6 address outside the mapped block has no IPv4 form and matches no IPv4 range.
  const auto v4 = unmapped(address);
  return v4 && same_prefix(range.network.bytes.data(), v4->bytes.data(), range.prefix);
}

bool RangeList::holds(const IpAddress& address) const {
  for (const IpRange& range : ranges) {
    if (contains(range, address)) return true;
  }
  return false;
}

std::expected<RangeList, std::string> parse_ranges(std::string_view text) {
  // A list is read as response text (web/http/text.hpp) and cached as it was read.
  constexpr std::size_t kMaxRangesText = web::http::kTextCapDecoded;
  auto read = tavro::codec::read_outside_json(text, {.max_bytes = kMaxRangesText});
  if (!read) return std::unexpected("not JSON: " + read.error().text);
  // `entries` and the prefix pointers below point into this value, so it has to outlive the loop.
  const json document = std::move(*read);
  const std::string none = "the file lists no address ranges";
  RangeList out;
  const json* entries = nullptr;
  if (document.is_array()) {
    entries = &document;
  } else if (document.is_object()) {
    // A creationTime that is present but not a string leaves the label empty; syncToken is read
    // only when creationTime is absent.
    if (const auto created = document.find("creationTime"); created != document.end()) {
      if (created->is_string()) out.published = created->get<std::string>();
    } else if (const auto token = document.find("syncToken");
               token != document.end() && token->is_string()) {
      out.published = token->get<std::string>();
    }
    if (const auto prefixes = document.find("prefixes");
        prefixes != document.end() && prefixes->is_array()) {
      entries = &*prefixes;
    }
  }
  if (entries == nullptr || entries->empty()) return std::unexpected(none);
  for (const json& entry : *entries) {
    const std::string* prefix = entry_prefix(entry);
    if (prefix == nullptr) continue;
    if (auto range = parse_prefix(*prefix)) out.ranges.push_back(*range);
  }
  // A list whose entries were all skipped fails like an empty one, so a successful result has at
  // least one range.
  if (out.ranges.empty()) return std::unexpected(none);
  return out;
}

}  // namespace tavro_mox::botlogs
