#pragma once

// Name resolution for the HTTP client: an asynchronous resolver (c-ares) driven from the calling
// thread, so that a lookup ends by the request's deadline however the name servers behave
// (the system's getaddrinfo can neither be bounded nor cancelled). Names are looked up as the
// system does: /etc/hosts first, then the name servers of /etc/resolv.conf, with its search
// list and options.

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::web::http {

// Why a name found no addresses. `message` is the diagnostic that follows the request's
// context ("dns error: …", which `describe_error` reads as a name that does not resolve).
struct LookupError {
  enum class Kind : std::uint8_t { failed, timed_out, cancelled };
  Kind kind;
  std::string message;
};

// Every address of the name (each once, in the resolver's order), or why none. Blocking: call
// it from the runtime's pool for blocking work. It returns by `deadline` at the latest, and soon
// after `stop` is requested.
[[nodiscard]] std::expected<std::vector<asio::ip::address>, LookupError> lookup_host(
    std::string_view host, std::chrono::steady_clock::time_point deadline, std::stop_token stop);

// The name servers to ask instead of those of /etc/resolv.conf, as "address[:port]" items
// separated by commas ("[address]:port" for IPv6); empty: the system's. Read once from the
// environment variable TAVRO_MOX_DNS_SERVERS, which lets a test point the executable at a name
// server of its own on loopback; tests in the process set it here.
void set_name_servers(std::string servers);

}  // namespace tavro_mox::web::http
