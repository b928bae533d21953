#pragma once

// The address guard of the HTTP client: which addresses and hosts count as private or local,
// the hosts the user entered (which may be private), guarded name resolution, the redirect
// policy, and the small URL helpers the fetching code shares.

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "web/url/url.hpp"

namespace tavro_mox::web::http {

// True for the "this network" (0/8), loopback, private, link-local, shared (100.64/10),
// broadcast, IETF protocol (192.0.0/24) and documentation IPv4 blocks; for ::, ::1, fe80::/10,
// fc00::/7, and IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible (::a.b.c.d) IPv6 addresses whose
// IPv4 part is such an address.
[[nodiscard]] bool is_private_or_local(const asio::ip::address& address);

// True for "localhost", names under ".localhost" and ".local" (written with a final dot or
// without), and IP literals (brackets allowed) that are private or local. No name is resolved.
[[nodiscard]] bool is_local_host(std::string_view host);

// Records the host of an address the user typed, so that it may be fetched even when it is
// private. Only addresses the user entered (the window, the command line) come here, never one
// from an agent's call. Text that does not parse as a URL with a host is ignored.
void trust_entered_host(std::string_view url);

// Whether the host (ASCII case ignored; an IPv6 literal with or without brackets) was entered.
[[nodiscard]] bool is_entered_host(std::string_view host);

// Forgets every entered host, as a new process would (the test suites, whose cases share one).
void forget_entered_hosts();

// "https://" in front of a trimmed address that does not begin with "http://" or "https://"
// (in any letter case); blank input gives "".
[[nodiscard]] std::string ensure_scheme(std::string_view url);

// Parses an address as an absolute URL, or says in a few words why it is not one (the text that
// follows "Invalid URL: " in the messages of the audit and the MCP tools).
[[nodiscard]] std::expected<web::url::Url, std::string> parse_absolute(std::string_view text);

// The URL's path, and "?" with the query when it has one (even an empty one).
[[nodiscard]] std::string path_and_query(const web::url::Url& url);

// The failure of a guarded name lookup: the system resolver failed, or every address it found
// was refused. `message` is the sentence shown to the user.
struct ResolveError {
  enum class Kind : std::uint8_t { lookup_failed, timed_out, cancelled, refused };
  Kind kind;
  std::string message;
};

// The sentence of a refused host: "{host} resolves only to private or local addresses, ...".
[[nodiscard]] std::string refused_host_message(std::string_view host);

// Resolves a host name (`lookup_host`: blocking, call it from the blocking pool; it ends by the
// deadline) and drops private and local addresses unless the host was entered. Fails when the
// lookup fails or times out, or when it found addresses and every one was dropped.
[[nodiscard]] std::expected<std::vector<asio::ip::address>, ResolveError> resolve_guarded(
    std::string host,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    std::stop_token stop = {});

// Resolution that tests set up for made-up names (for example "site.test" → 127.0.0.1): a name
// listed here is answered with these addresses instead of asking the system resolver; the guard
// applies to them as to any others. The application itself never sets one.
void override_resolution(std::string host, std::vector<asio::ip::address> addresses);
void clear_resolution_overrides();

// What the client does with one redirect.
enum class RedirectAction : std::uint8_t {
  follow,
  stop,   // the 3xx response is the final response
  error,  // the request fails with "too many redirects"
};

// The redirect policy: `previous` holds every URL already requested in this chain, the first
// one included. Ten of them end the chain with an error; a target on a local host is not
// followed unless the user entered that host. (The client treats a target name that resolves
// only to private addresses the same way: the redirect is the answer.)
[[nodiscard]] RedirectAction redirect_policy(const web::url::Url& next,
                                             std::span<const web::url::Url> previous);

inline constexpr std::size_t kMaxChainLength = 10;

}  // namespace tavro_mox::web::http
