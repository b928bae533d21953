#pragma once
// URLs as the WHATWG URL Standard defines them: the parser (absolute and relative to a base),
// the serialization, the components and setters of the standard's URL class, and origins.
// Domain hosts go through UTS #46 (ICU); non-special schemes keep opaque hosts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/url/percent.hpp"

namespace tavro_mox::web::url {

enum class HostKind : std::uint8_t { none, empty, domain, ipv4, ipv6, opaque };

class Url {
 public:
  // Parses `input`, relative to `base` when one is given. None when the input is not a URL.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // Parses `input` relative to the URL text `base`; none when either does not parse.
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  const std::string& href() const { return href_; }    // the serialization
  std::string protocol() const;                        // "https:"
  std::string_view scheme() const { return scheme_; }  // "https"
  bool is_special() const { return default_port_ != kNotSpecial; }
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;      // hostname[:port]
  std::string hostname() const;  // the serialized host, IPv6 in brackets; "" without a host
  std::string port() const;      // "" when absent (default ports are dropped by the parser)
  std::optional<std::uint16_t> port_number() const;
  std::uint16_t port_or_default() const;  // the port, else 80/443/21 for special schemes, else 0
  HostKind host_kind() const { return host_kind_; }
  bool has_opaque_path() const { return opaque_path_; }
  std::string pathname() const { return path_; }
  std::string_view pathname_view() const { return path_; }
  std::string search() const;  // "?query", or "" when the query is absent or empty
  std::string hash() const;    // "#fragment", or "" when the fragment is absent or empty
  // The query and fragment without their "?" and "#"; has_… tells an empty one from none.
  bool has_query() const { return query_.has_value(); }
  bool has_fragment() const { return fragment_.has_value(); }
  std::string_view query() const { return query_ ? std::string_view(*query_) : std::string_view{}; }
  std::string_view fragment() const {
    return fragment_ ? std::string_view(*fragment_) : std::string_view{};
  }
  std::string origin() const;  // "scheme://host[:port]", or "null" for opaque origins

  // The URL Standard's setters. Each returns whether the value was taken: false when the URL
  // was left as it was because the value was refused (a value taken in part counts as taken,
  // as the standard keeps what was set before the parser stopped).
  bool set_href(std::string_view);
  bool set_protocol(std::string_view);
  bool set_username(std::string_view);
  bool set_password(std::string_view);
  bool set_host(std::string_view);
  bool set_hostname(std::string_view);
  bool set_port(std::string_view);
  bool set_pathname(std::string_view);
  bool set_search(std::string_view);
  bool set_hash(std::string_view);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct Parser;
  Url() = default;                                 // only the parser makes URLs
  static constexpr std::int32_t kNotSpecial = -2;  // default_port_ of non-special schemes
  static constexpr std::int32_t kNoPort = -1;      // port_ without a port; default_port_ of file

  bool cannot_have_credentials_or_port() const;
  void set_scheme(std::string scheme);
  void strip_trailing_spaces_from_opaque_path();
  void serialize();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;  // serialized; meaningful when host_kind_ is not none
  std::string path_;  // an opaque path as it stands, else "/segment" for every segment
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::int32_t port_ = kNoPort;
  std::int32_t default_port_ = kNotSpecial;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
};

}  // namespace tavro_mox::web::url
