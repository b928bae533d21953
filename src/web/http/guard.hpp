#pragma once

// The address guard of the HTTP client: which addresses and hosts count as private or local,
// the trust of a run in the address the user entered for it (which may be private), guarded name
// resolution, the redirect policy, and the small URL helpers the fetching code shares.

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::web::http {

// True for the "this network" (0/8), loopback, private, link-local, shared (100.64/10),
// IETF protocol (192.0.0/24), documentation, benchmarking (198.18/15) and reserved (240/4, the
// broadcast address among them) IPv4 blocks, none of them globally reachable; for ::, ::1,
// fe80::/10, the site-local fec0::/10, fc00::/7 and the local-use NAT64 prefix 64:ff9b:1::/48;
// and for IPv6 addresses that carry an IPv4 address (IPv4-mapped ::ffff:a.b.c.d,
// IPv4-translated ::ffff:0:a.b.c.d, IPv4-compatible ::a.b.c.d, NAT64 64:ff9b::a.b.c.d, 6to4
// 2002:aabb:ccdd::/48, Teredo 2001:0::/32 with its server or client address) whose IPv4 address
// is such an address: a network that translates them delivers to that IPv4 address.
[[nodiscard]] bool is_private_or_local(const asio::ip::address& address);

// True for "localhost", names under ".localhost" and ".local" (written with a final dot or
// without), and IP literals (brackets allowed) that are private or local. No name is resolved.
[[nodiscard]] bool is_local_host(std::string_view host);

// What the host of an address resolved to when the user entered it: public addresses only, or
// a private or local one among them (a machine of the user's own network). A monitor and a probe
// schedule keep it with their address, so that a later run can tell a name that moved from
// the public internet into the user's network (DNS rebinding between runs) from one that was
// there all along. Stored as "public", "private", or "" when it is not known (rows kept before
// it was, an address whose lookup failed).
enum class Reach : std::uint8_t { unknown, public_only, private_network };

[[nodiscard]] std::string_view reach_word(Reach reach);
// The reach a stored word names; unknown for any other word.
[[nodiscard]] Reach reach_from_word(std::string_view word);
// The reach of these addresses: private_network when one of them is private or local,
// public_only when none is, unknown when there are none.
[[nodiscard]] Reach reach_of(std::span<const asio::ip::address> addresses);

// What the host of an address the user is entering resolves to now: its literal, or one lookup
// of its name (blocking, call it from the waiting pool; it ends by the deadline); unknown when the
// text names no http or https host or the lookup fails.
[[nodiscard]] Reach reach_now(std::string_view url, std::chrono::steady_clock::time_point deadline);
// `reach_now` on the waiting pool, its lookup ending within 5 seconds: what a command that keeps
// an address the user entered (a monitor, a probe schedule) stores beside it.
tavro::rt::Task<Reach> reach_when_entered(std::string url);

// The trust of one run (an audit, a crawl, a link plan's judge requests) in the address the
// user typed for it. The run's requests to that origin (scheme, host and port) may reach private
// and local addresses; nothing else is trusted, and the trust ends with the run (the last copy
// of the value). Its host name is looked up once for the run: later requests of the run keep to
// the addresses found then, so a name that changes its answer during the run (DNS rebinding)
// does not move the run to another address. Only addresses the user entered (the window, the
// command line, the user's own settings) make one, never one from an agent's call or a page.
// Copies share the one trust. The default value trusts nothing.
//
// A run of a stored monitor or schedule is made with the reach its host had when the user
// entered it. Public then, the run may reach only public addresses, and a lookup that now finds
// only private or local ones is refused with `rebound_host_message`; private then, the run may
// reach them; unknown (a row kept before the reach was), the run's first lookup decides, and
// `reach` tells the caller what to keep from then on.
class Trust {
 public:
  Trust() = default;

  // The trust in the address the user typed (`ensure_scheme` applied). Text that does not parse
  // as an http or https URL with a host trusts nothing.
  [[nodiscard]] static Trust entered(std::string_view url, Reach reach = Reach::unknown);

  // Whether the URL is on the entered origin.
  [[nodiscard]] bool covers(const web::url::Url& url) const;
  // Whether a request to the URL may reach a private or local address under this trust: it
  // covers the URL, and the host was not public when the user entered it.
  [[nodiscard]] bool reaches_private(const web::url::Url& url) const;
  // The reach of the entered host: the one the trust was made with, else what the run's first
  // lookup (or the host's literal) found; unknown while nothing has been looked up.
  [[nodiscard]] Reach reach() const;

  struct State;  // the origin and the first lookup, shared by the copies

 private:
  friend struct TrustAccess;
  std::shared_ptr<State> state_;
};

// Whether a request to the URL may reach a private or local address: `trust` covers it, or its
// host stands in for an outside service (below).
[[nodiscard]] bool may_reach_private(const web::url::Url& url, const Trust& trust);

// "https://" in front of a trimmed address that names no scheme; blank input gives "". An address
// that names a scheme ("http://", "HTTPS://", "ftp://", "mailto:…", any letter case) is returned
// trimmed and otherwise unchanged, so that `parse_absolute` refuses one that is not http or
// https instead of reading the scheme as a host name. "host:8080/x" names a port, not a scheme.
[[nodiscard]] std::string ensure_scheme(std::string_view url);

// Parses an address as an absolute http or https URL, or says in a few words why it is not one
// (the text that follows "Invalid URL: " in the messages of the audit and the MCP tools).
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
// The sentence of an entered host that was public when the user entered it and now resolves only
// to private or local addresses.
[[nodiscard]] std::string rebound_host_message(std::string_view host);

// Resolves the URL's host name (`lookup_host`: blocking, call it from the blocking pool; it ends
// by the deadline) and drops private and local addresses unless `trust` reaches them for the
// URL. For a URL the trust covers, the first lookup of the run is kept and answers every later
// one. Fails when the lookup fails or times out, or when it found addresses and every one was
// dropped (with `rebound_host_message` for an entered host that was public).
[[nodiscard]] std::expected<std::vector<asio::ip::address>, ResolveError> resolve_guarded(
    const web::url::Url& url, const Trust& trust = {},
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    std::stop_token stop = {});

// Resolution that tests set up for made-up names (for example "site.test" → 127.0.0.1): a name
// listed here is answered with these addresses instead of asking the system resolver; the guard
// applies to them as to any others. The application itself never sets one.
void override_resolution(std::string host, std::vector<asio::ip::address> addresses);
void clear_resolution_overrides();

// A loopback server of the tests that stands in for an outside service (a search engine's API,
// an AI provider, a page elsewhere on the web): the host of the address (any port, any scheme)
// passes the address guard as a public one would, for every request of the process. The
// application never sets one; only the test build's window suites do, through
// TAVRO_MOX_TEST_TRUSTED_HOSTS.
void stand_in_for_outside_service(std::string_view url);
void clear_outside_stand_ins();

// What the client does with one redirect.
enum class RedirectAction : std::uint8_t {
  follow,
  stop,   // the 3xx response is the final response
  error,  // the request fails with "too many redirects"
};

// The redirect policy: `previous` holds every URL already requested in this chain, the first
// one included. Ten of them end the chain with an error; a target on a local host is not
// followed unless `trust` covers it. (The client treats a target name that resolves only to
// private addresses the same way: the redirect is the answer.)
[[nodiscard]] RedirectAction redirect_policy(const web::url::Url& next,
                                             std::span<const web::url::Url> previous,
                                             const Trust& trust = {});

inline constexpr std::size_t kMaxChainLength = 10;

}  // namespace tavro_mox::web::http
