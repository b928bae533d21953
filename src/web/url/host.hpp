#pragma once
// Host parsing for the URL parser: domains (through UTS #46 in ICU), IPv4 and IPv6 addresses and
// the opaque hosts of non-special schemes, each turned into its serialized form.

#include <optional>
#include <string>
#include <string_view>

#include "web/url/url.hpp"

namespace tavro_mox::web::url {

struct ParsedHost {
  HostKind kind = HostKind::none;
  std::string text;  // the serialized host: ASCII domain, dotted IPv4, bracketed IPv6, opaque
};

// The host parser: `input` as found between the authority's delimiters (still percent-encoded).
// `is_opaque` is true for non-special schemes. Failure gives none.
std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque);

// The domain-to-ASCII step (not strict): UTS #46 ToASCII with CheckBidi and CheckJoiners,
// non-transitional processing, without the STD3 rules and without the DNS length checks.
std::optional<std::string> domain_to_ascii(std::string_view domain_utf8);

}  // namespace tavro_mox::web::url
