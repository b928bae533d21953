#include "web/http/guard.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "tavro/rt/blocking.hpp"
#include "tavro/text.hpp"
#include "web/http/resolver.hpp"

namespace tavro_mox::web::http {
namespace {

using tavro::text::ascii_lower;

using tavro::text::trim_ascii;

// How long the lookup of an address the user is entering may take before its reach stays unknown.
constexpr auto kEnteredLookupTime = std::chrono::seconds(5);

// Host names compare in ASCII lower case; IPv6 literals without their brackets.
std::string host_key(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return ascii_lower(host);
}

// The hosts of the tests' stand-ins for outside services.
struct StandIns {
  std::mutex mutex;
  std::set<std::string, std::less<>> hosts;
};

StandIns& stand_ins() {
  static auto* hosts = new StandIns();  // lives until the process ends
  return *hosts;
}

bool stands_in(std::string_view host) {
  const std::string key = host_key(host);
  auto& s = stand_ins();
  std::lock_guard lock(s.mutex);
  return s.hosts.contains(key);
}

struct Overrides {
  std::mutex mutex;
  std::map<std::string, std::vector<asio::ip::address>, std::less<>> names;
};

Overrides& overrides() {
  static auto* o = new Overrides();
  return *o;
}

bool is_private_v4(const asio::ip::address_v4& v4) {
  const std::uint32_t a = v4.to_uint();
  auto in = [a](std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  // 198.18/15 (benchmarking, the fake addresses of VPN resolvers) and 240/4 (reserved, routed
  // privately by some clouds; 255.255.255.255 among them) are not globally reachable either.
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xAC100000, 12)
         || in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0xF0000000, 4) || in(0x64400000, 10)
         || in(0xC0000000, 24) || in(0xC0000200, 24) || in(0xC6336400, 24) || in(0xCB007100, 24)
         || in(0xC6120000, 15);
}

std::optional<asio::ip::address> parse_literal(const std::string& text) {
  unsigned char buffer[16];
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) {
    asio::ip::address_v4::bytes_type bytes;
    std::copy(buffer, buffer + 4, bytes.begin());
    return asio::ip::address(asio::ip::address_v4(bytes));
  }
  if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
    asio::ip::address_v6::bytes_type bytes;
    std::copy(buffer, buffer + 16, bytes.begin());
    return asio::ip::address(asio::ip::address_v6(bytes));
  }
  return std::nullopt;
}

// Whether trimmed address text begins with a scheme: letters, digits, "+", "-" or "." after a
// first letter, then ":", unless what follows the colon is a port, one digit at least
// ("localhost:8080/x" is a host and a port; "mailto:a@b.test", "ftp://x", "file:/etc/passwd"
// and a bare "javascript:" name schemes).
bool names_a_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = text.substr(0, colon);
  const bool scheme_chars = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme_chars) return false;
  const std::string_view rest = text.substr(colon + 1);
  if (rest.starts_with("//")) return true;
  const std::string_view port = rest.substr(0, rest.find_first_of("/?#"));
  const bool is_port = !port.empty() && std::all_of(port.begin(), port.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  return !is_port;
}

}  // namespace

bool is_private_or_local(const asio::ip::address& address) {
  if (address.is_v4()) return is_private_v4(address.to_v4());
  const asio::ip::address_v6 v6 = address.to_v6();
  const auto b = v6.to_bytes();
  const auto v4_at = [&b](std::size_t i, unsigned char flip = 0) {
    return asio::ip::address_v4(
        {static_cast<unsigned char>(b[i] ^ flip), static_cast<unsigned char>(b[i + 1] ^ flip),
         static_cast<unsigned char>(b[i + 2] ^ flip), static_cast<unsigned char>(b[i + 3] ^ flip)});
  };
  const auto zeros = [&b](std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + from, b.begin() + to, [](unsigned char x) { return x == 0; });
  };
  if (v6.is_unspecified() || v6.is_loopback()) return true;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // fec0::/10, site-local
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  // IPv4-mapped (::ffff:a.b.c.d), IPv4-translated (::ffff:0:a.b.c.d) and IPv4-compatible
  // (::a.b.c.d, deprecated but still routed to a.b.c.d by some stacks).
  if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return is_private_v4(v4_at(12));
  if (zeros(0, 8) && b[8] == 0xFF && b[9] == 0xFF && zeros(10, 12)) {
    return is_private_v4(v4_at(12));
  }
  if (zeros(0, 12)) return is_private_v4(v4_at(12));
  // NAT64: the well-known prefix 64:ff9b::/96 carries the IPv4 address in its last four bytes;
  // the local-use prefix 64:ff9b:1::/48 translates into the local network.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
    if (zeros(4, 12)) return is_private_v4(v4_at(12));
    if (b[4] == 0x00 && b[5] == 0x01) return true;
  }
  // 6to4: 2002:aabb:ccdd::/48 is the site behind the IPv4 address aa.bb.cc.dd.
  if (b[0] == 0x20 && b[1] == 0x02) return is_private_v4(v4_at(2));
  // Teredo: 2001:0:ssss:ssss:…:cccc:cccc, the server's IPv4 address and the client's, the
  // latter with every bit inverted.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
    return is_private_v4(v4_at(4)) || is_private_v4(v4_at(12, 0xFF));
  }
  return false;
}

bool is_local_host(std::string_view host) {
  std::string_view h = trim_ascii(host);
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  // A name written fully qualified ("localhost.") is the same name.
  if (h.ends_with('.')) h.remove_suffix(1);
  const std::string lower = ascii_lower(h);
  if (lower == "localhost" || lower.ends_with(".localhost") || lower.ends_with(".local")) {
    return true;
  }
  if (auto address = parse_literal(lower)) return is_private_or_local(*address);
  return false;
}

struct Trust::State {
  std::string origin;                        // "scheme://host[:port]", as the URL parser writes it
  Reach entered = Reach::unknown;            // as the trust was made
  std::optional<asio::ip::address> literal;  // the host, when it is an IP address
  std::mutex mutex;
  std::optional<std::vector<asio::ip::address>> addresses;  // the run's first lookup
  Reach found = Reach::unknown;                             // what that lookup found
};

// What the guarded resolution reads and keeps of a trust.
struct TrustAccess {
  static Trust::State* state(const Trust& trust) { return trust.state_.get(); }
};

std::string_view reach_word(Reach reach) {
  switch (reach) {
    case Reach::public_only:
      return "public";
    case Reach::private_network:
      return "private";
    case Reach::unknown:
      break;
  }
  return "";
}

Reach reach_from_word(std::string_view word) {
  if (word == "public") return Reach::public_only;
  if (word == "private") return Reach::private_network;
  return Reach::unknown;
}

Reach reach_of(std::span<const asio::ip::address> addresses) {
  if (addresses.empty()) return Reach::unknown;
  return std::any_of(addresses.begin(), addresses.end(), is_private_or_local)
             ? Reach::private_network
             : Reach::public_only;
}

Trust Trust::entered(std::string_view url, Reach reach) {
  auto parsed = web::url::Url::parse(ensure_scheme(url));
  if (!parsed || parsed->host_kind() == web::url::HostKind::none || parsed->hostname().empty()
      || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    return {};
  }
  Trust trust;
  trust.state_ = std::make_shared<State>();
  trust.state_->origin = parsed->origin();
  trust.state_->entered = reach;
  if (parsed->host_kind() == web::url::HostKind::ipv4
      || parsed->host_kind() == web::url::HostKind::ipv6) {
    trust.state_->literal = parse_literal(host_key(parsed->hostname()));
  }
  return trust;
}

bool Trust::covers(const web::url::Url& url) const {
  return state_ != nullptr && url.host_kind() != web::url::HostKind::none
         && url.origin() == state_->origin;
}

bool Trust::reaches_private(const web::url::Url& url) const {
  return covers(url) && state_->entered != Reach::public_only;
}

Reach Trust::reach() const {
  if (state_ == nullptr) return Reach::unknown;
  if (state_->entered != Reach::unknown) return state_->entered;
  if (state_->literal) return reach_of(std::span(&*state_->literal, 1));
  std::lock_guard lock(state_->mutex);
  return state_->found;
}

bool may_reach_private(const web::url::Url& url, const Trust& trust) {
  return trust.reaches_private(url)
         || (url.host_kind() != web::url::HostKind::none && stands_in(url.hostname()));
}

std::string ensure_scheme(std::string_view url) {
  std::string_view t = trim_ascii(url);
  if (t.empty()) return {};
  if (names_a_scheme(t)) return std::string(t);
  return fmt::format("https://{}", t);
}

std::expected<web::url::Url, std::string> parse_absolute(std::string_view text) {
  if (trim_ascii(text).empty()) return std::unexpected(std::string("empty address"));
  auto parsed = web::url::Url::parse(text);
  if (!parsed) return std::unexpected(fmt::format("`{}` is not a valid absolute URL", text));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return std::unexpected(
        fmt::format("`{}` is a {} address; only http and https addresses can be fetched", text,
                    parsed->scheme()));
  }
  return *std::move(parsed);
}

std::string path_and_query(const web::url::Url& url) {
  if (url.has_query()) return fmt::format("{}?{}", url.pathname(), url.query());
  return url.pathname();
}

std::string refused_host_message(std::string_view host) {
  return fmt::format(
      "{} resolves only to private or local addresses, which this app does not fetch unless you "
      "entered the host yourself",
      host);
}

std::string rebound_host_message(std::string_view host) {
  return fmt::format(
      "{} resolved to public addresses when you entered it and now resolves only to private or "
      "local ones, so it was not fetched",
      host);
}

namespace {

// The reach of a name's addresses; a stand-in for an outside service counts as public, as the
// guard treats it.
Reach reach_of_name(std::string_view host, std::span<const asio::ip::address> addresses) {
  if (!addresses.empty() && stands_in(host)) return Reach::public_only;
  return reach_of(addresses);
}

// The addresses of a name: the tests' override, else the resolver's answer.
std::expected<std::vector<asio::ip::address>, ResolveError> look_up(
    std::string_view host, std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    if (auto it = o.names.find(host_key(host)); it != o.names.end()) return it->second;
  }
  auto looked_up = lookup_host(host_key(host), deadline, std::move(stop));
  if (!looked_up) {
    const LookupError& e = looked_up.error();
    const auto kind = e.kind == LookupError::Kind::timed_out   ? ResolveError::Kind::timed_out
                      : e.kind == LookupError::Kind::cancelled ? ResolveError::Kind::cancelled
                                                               : ResolveError::Kind::lookup_failed;
    return std::unexpected(ResolveError{kind, e.message});
  }
  return *std::move(looked_up);
}

}  // namespace

Reach reach_now(std::string_view url, std::chrono::steady_clock::time_point deadline) {
  const auto parsed = web::url::Url::parse(ensure_scheme(url));
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    return Reach::unknown;
  }
  const std::string host = host_key(parsed->hostname());
  if (host.empty()) return Reach::unknown;
  if (const auto literal = parse_literal(host)) return reach_of(std::span(&*literal, 1));
  auto found = look_up(host, deadline, {});
  return found ? reach_of_name(host, *found) : Reach::unknown;
}

tavro::rt::Task<Reach> reach_when_entered(std::string url) {
  auto look = [url = std::move(url)] {
    return reach_now(url, std::chrono::steady_clock::now() + kEnteredLookupTime);
  };
  co_return co_await tavro::rt::waiting(std::move(look));
}

std::expected<std::vector<asio::ip::address>, ResolveError> resolve_guarded(
    const web::url::Url& url, const Trust& trust, std::chrono::steady_clock::time_point deadline,
    std::stop_token stop) {
  const std::string host = url.hostname();
  Trust::State* run = trust.covers(url) ? TrustAccess::state(trust) : nullptr;
  if (run != nullptr) {
    std::lock_guard lock(run->mutex);
    if (run->addresses) return *run->addresses;
  }
  auto looked_up = look_up(host, deadline, std::move(stop));
  if (!looked_up) return std::unexpected(std::move(looked_up.error()));
  std::vector<asio::ip::address> found = *std::move(looked_up);
  const bool public_then = run != nullptr && run->entered == Reach::public_only;
  if (run != nullptr && !public_then) {
    // The first lookup of the run that finished is the run's; one that ran beside it yields.
    std::lock_guard lock(run->mutex);
    if (!run->addresses && !found.empty()) {
      run->addresses = found;
      run->found = reach_of_name(host, found);
    }
    return run->addresses ? *run->addresses : found;
  }
  if (stands_in(host)) return found;
  std::vector<asio::ip::address> kept;
  for (const auto& a : found) {
    if (!is_private_or_local(a)) kept.push_back(a);
  }
  if (!found.empty() && kept.empty()) {
    return std::unexpected(
        ResolveError{ResolveError::Kind::refused,
                     public_then ? rebound_host_message(host) : refused_host_message(host)});
  }
  if (public_then) {
    // The run keeps to the public addresses it found first, as any entered run does.
    std::lock_guard lock(run->mutex);
    if (!run->addresses && !kept.empty()) run->addresses = kept;
    return run->addresses ? *run->addresses : kept;
  }
  return kept;
}

void override_resolution(std::string host, std::vector<asio::ip::address> addresses) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.names[host_key(host)] = std::move(addresses);
}

void clear_resolution_overrides() {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.names.clear();
}

void stand_in_for_outside_service(std::string_view url) {
  auto parsed = web::url::Url::parse(ensure_scheme(url));
  if (!parsed || parsed->host_kind() == web::url::HostKind::none || parsed->hostname().empty())
    return;
  auto& s = stand_ins();
  std::lock_guard lock(s.mutex);
  s.hosts.insert(host_key(parsed->hostname()));
}

void clear_outside_stand_ins() {
  auto& s = stand_ins();
  std::lock_guard lock(s.mutex);
  s.hosts.clear();
}

RedirectAction redirect_policy(const web::url::Url& next, std::span<const web::url::Url> previous,
                               const Trust& trust) {
  if (previous.size() >= kMaxChainLength) return RedirectAction::error;
  if (next.host_kind() != web::url::HostKind::none && is_local_host(next.hostname())
      && !may_reach_private(next, trust)) {
    return RedirectAction::stop;
  }
  return RedirectAction::follow;
}

}  // namespace tavro_mox::web::http
