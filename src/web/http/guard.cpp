#include "web/http/guard.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "tavro/text.hpp"
#include "web/http/resolver.hpp"

namespace tavro_mox::web::http {
namespace {

using tavro::text::ascii_lower;

using tavro::text::trim_ascii;

// Host names compare in ASCII lower case; IPv6 literals without their brackets.
std::string host_key(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return ascii_lower(host);
}

struct EnteredHosts {
  std::mutex mutex;
  std::set<std::string, std::less<>> hosts;
};

EnteredHosts& entered_hosts() {
  static auto* hosts = new EnteredHosts();  // lives until the process ends
  return *hosts;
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
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xAC100000, 12)
         || in(0xC0A80000, 16) || in(0xA9FE0000, 16) || a == 0xFFFFFFFF || in(0x64400000, 10)
         || in(0xC0000000, 24) || in(0xC0000200, 24) || in(0xC6336400, 24) || in(0xCB007100, 24);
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

}  // namespace

bool is_private_or_local(const asio::ip::address& address) {
  if (address.is_v4()) return is_private_v4(address.to_v4());
  const asio::ip::address_v6 v6 = address.to_v6();
  const auto b = v6.to_bytes();
  if (v6.is_unspecified() || v6.is_loopback()) return true;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (v6.is_v4_mapped()) return is_private_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  // IPv4-compatible (::a.b.c.d, deprecated but still routed to a.b.c.d by some stacks).
  if (std::all_of(b.begin(), b.begin() + 12, [](unsigned char x) { return x == 0; })) {
    return is_private_v4(asio::ip::address_v4({b[12], b[13], b[14], b[15]}));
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

void trust_entered_host(std::string_view url) {
  const std::string with_scheme = ensure_scheme(url);
  auto parsed = web::url::Url::parse(with_scheme);
  if (!parsed || parsed->host_kind() == web::url::HostKind::none) return;
  const std::string host = parsed->hostname();
  if (host.empty()) return;
  auto& entered = entered_hosts();
  std::lock_guard lock(entered.mutex);
  entered.hosts.insert(host_key(host));
}

bool is_entered_host(std::string_view host) {
  const std::string key = host_key(host);
  auto& entered = entered_hosts();
  std::lock_guard lock(entered.mutex);
  return entered.hosts.contains(key);
}

void forget_entered_hosts() {
  auto& entered = entered_hosts();
  std::lock_guard lock(entered.mutex);
  entered.hosts.clear();
}

std::string ensure_scheme(std::string_view url) {
  std::string_view t = trim_ascii(url);
  if (t.empty()) return {};
  // A scheme in capitals counts as present: "HTTP://x" is an http URL the user meant.
  const std::string head = ascii_lower(t.substr(0, 8));
  if (head.starts_with("http://") || head.starts_with("https://")) return std::string(t);
  return fmt::format("https://{}", t);
}

std::expected<web::url::Url, std::string> parse_absolute(std::string_view text) {
  if (trim_ascii(text).empty()) return std::unexpected(std::string("empty address"));
  if (auto parsed = web::url::Url::parse(text)) return *std::move(parsed);
  return std::unexpected(fmt::format("`{}` is not a valid absolute URL", text));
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

std::expected<std::vector<asio::ip::address>, ResolveError> resolve_guarded(
    std::string host, std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::vector<asio::ip::address> found;
  bool overridden = false;
  {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    if (auto it = o.names.find(host_key(host)); it != o.names.end()) {
      found = it->second;
      overridden = true;
    }
  }
  if (!overridden) {
    auto looked_up = lookup_host(host_key(host), deadline, std::move(stop));
    if (!looked_up) {
      const LookupError& e = looked_up.error();
      const auto kind = e.kind == LookupError::Kind::timed_out ? ResolveError::Kind::timed_out
                        : e.kind == LookupError::Kind::cancelled
                            ? ResolveError::Kind::cancelled
                            : ResolveError::Kind::lookup_failed;
      return std::unexpected(ResolveError{kind, e.message});
    }
    found = *std::move(looked_up);
  }
  if (is_entered_host(host)) return found;
  std::vector<asio::ip::address> kept;
  for (const auto& a : found) {
    if (!is_private_or_local(a)) kept.push_back(a);
  }
  if (!found.empty() && kept.empty()) {
    return std::unexpected(ResolveError{ResolveError::Kind::refused, refused_host_message(host)});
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

RedirectAction redirect_policy(const web::url::Url& next, std::span<const web::url::Url> previous) {
  if (previous.size() >= kMaxChainLength) return RedirectAction::error;
  if (next.host_kind() != web::url::HostKind::none && is_local_host(next.hostname())
      && !is_entered_host(next.hostname())) {
    return RedirectAction::stop;
  }
  return RedirectAction::follow;
}

}  // namespace tavro_mox::web::http
