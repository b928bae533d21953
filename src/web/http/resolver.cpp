/*
 * Runs one c-ares lookup to its end on the calling thread. `lookup_host` opens a channel of its
 * own for the call, starts the query, then repeats `step`, which polls the channel's sockets in
 * short slices, until `on_result` marks the `Outcome` done, a stop is requested or the deadline
 * passes. The name server list is the state that calls share; it sits behind a mutex and is copied
 * as a lookup starts, so a change reaches later lookups and not one under way.
 */
#include "web/http/resolver.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "web/http/client_calls.hpp"

namespace tavro_mox::web::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stop request may go unnoticed while the lookup waits for an answer.
constexpr auto kStopCheck = std::chrono::milliseconds(100);
// Each name server's time to answer one try, and the tries per server.
constexpr int kTryMs = 2000;
constexpr int kTries = 3;

struct Servers {
  std::mutex mutex;
  std::string csv;
};

// The environment is read on the first call, whichever function makes it, so `set_name_servers`
// replaces that value and is never overwritten by it.
Servers& servers() {
  static auto* s = [] {
    auto* made = new Servers();  // lives until the process ends
    if (const char* env = std::getenv("TAVRO_MOX_DNS_SERVERS")) made->csv = env;
    return made;
  }();
  return *s;
}

// Returns a copy, so the mutex is not held while a lookup runs.
std::string configured_servers() {
  auto& s = servers();
  std::lock_guard lock(s.mutex);
  return s.csv;
}

// What the lookup's callback leaves behind.
struct Outcome {
  bool done = false;
  int status = ARES_SUCCESS;
  ares_addrinfo* result = nullptr;
};

// Runs inside a c-ares call on the thread that drives the channel, so `Outcome` needs no lock. The
// caller then owns `result` and has to free it.
void on_result(void* arg, int status, int, ares_addrinfo* result) {
  auto* outcome = static_cast<Outcome*>(arg);
  outcome->done = true;
  outcome->status = status;
  outcome->result = result;
}

struct ChannelDeleter {
  const client_calls::Ares* ares;
  void operator()(ares_channeldata* channel) const { ares->destroy(channel); }
};
using Channel = std::unique_ptr<ares_channeldata, ChannelDeleter>;

struct AddrinfoDeleter {
  const client_calls::Ares* ares;
  void operator()(ares_addrinfo* info) const { ares->freeaddrinfo(info); }
};

// The IPv4 bytes arrive in network order and asio takes a host-order number, hence `ntohl`; IPv6
// bytes are copied as they are, with the scope id that link-local addresses need. Other families
// give nothing.
std::optional<asio::ip::address> address_of(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    return asio::ip::address(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    asio::ip::address_v6::bytes_type bytes;
    std::copy(sin6->sin6_addr.s6_addr, sin6->sin6_addr.s6_addr + 16, bytes.begin());
    return asio::ip::address(asio::ip::address_v6(bytes, sin6->sin6_scope_id));
  }
  return std::nullopt;
}

LookupError failed(std::string_view why) {
  return LookupError{LookupError::Kind::failed,
                     fmt::format("dns error: failed to lookup address information: {}", why)};
}

// Waits for the channel's sockets (at most `wait`) and lets c-ares process what is ready.
void step(const client_calls::Ares& ares, ares_channel channel, std::chrono::milliseconds wait) {
  std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
  const int bits = ares.getsock(channel, sockets.data(), ARES_GETSOCK_MAXNUM);
  std::array<pollfd, ARES_GETSOCK_MAXNUM> fds{};
  nfds_t count = 0;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short events = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
    // Sockets with something to wait for are packed at the front, so an index into `fds` need not
    // match the index in `sockets`.
    if (events != 0) fds[count++] = pollfd{sockets[static_cast<std::size_t>(i)], events, 0};
  }
  timeval most{static_cast<time_t>(wait.count() / 1000),
               static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  timeval until{};
  // Gives the shorter of `most` and the time to the next query time-out, so a retry is not held up
  // by a longer wait.
  const timeval* next = ares.timeout(channel, &most, &until);
  const int ms = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000);
  const int ready = ::poll(fds.data(), count, ms);
  // Nothing is ready, or `poll` was interrupted or failed: no socket is named, and c-ares only
  // handles queries whose time has run out.
  if (ready <= 0) {
    ares.process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
    return;
  }
  for (nfds_t i = 0; i < count; ++i) {
    // Errors and hang-ups count as readable, so that c-ares reads the socket and finds the failure
    // itself.
    const bool in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    const bool out = (fds[i].revents & POLLOUT) != 0;
    if (in || out)
      ares.process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
  }
}

}  // namespace

void set_name_servers(std::string csv) {
  auto& s = servers();
  std::lock_guard lock(s.mutex);
  s.csv = std::move(csv);
}

std::expected<std::vector<asio::ip::address>, LookupError> lookup_host(std::string_view host,
                                                                       Clock::time_point deadline,
                                                                       std::stop_token stop) {
  const auto loaded = client_calls::ares();
  if (!loaded) return std::unexpected(LookupError{LookupError::Kind::failed, loaded.error()});
  const client_calls::Ares& ares = **loaded;
  Outcome outcome;  // declared before the channel: destroying the channel may call back into it
  ares_options options{};
  options.timeout = kTryMs;
  options.tries = kTries;
  ares_channel raw = nullptr;
  if (ares.init_options(&raw, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) {
    return std::unexpected(failed("the resolver could not start"));
  }
  // From here each return destroys the channel.
  Channel channel(raw, ChannelDeleter{&ares});
  if (const std::string csv = configured_servers(); !csv.empty()) {
    if (const int rc = ares.set_servers_ports_csv(raw, csv.c_str()); rc != ARES_SUCCESS) {
      return std::unexpected(
          failed(fmt::format("bad name servers `{}`: {}", csv, ares.strerror(rc))));
    }
  }

  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Keeps the order of the answer; sorting would make c-ares open sockets to the addresses to rank
  // them.
  hints.ai_flags = ARES_AI_NOSORT;
  // c-ares needs a terminated string, which a `string_view` does not promise.
  const std::string name(host);
  ares.getaddrinfo(raw, name.c_str(), nullptr, &hints, &on_result, &outcome);
  // The callback may already have run inside `getaddrinfo`, for instance for an IP literal, and
  // then the loop is skipped.
  while (!outcome.done) {
    if (stop.stop_requested()) {
      ares.cancel(raw);
      return std::unexpected(LookupError{LookupError::Kind::cancelled, "request cancelled"});
    }
    // Rounded down to whole milliseconds, so less than one left counts as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ares.cancel(raw);
      return std::unexpected(LookupError{
          LookupError::Kind::timed_out,
          fmt::format("dns error: no answer for {} in time (operation timed out)", name)});
    }
    // With 250 ms left and no traffic the waits are at most 100, 100 and about 50 ms; a stop
    // request is seen between them.
    step(ares, raw, std::min(left, std::chrono::milliseconds(kStopCheck)));
  }
  // Takes ownership before the status is checked, so the list is freed on either path, and before
  // the channel goes.
  const std::unique_ptr<ares_addrinfo, AddrinfoDeleter> result(outcome.result,
                                                               AddrinfoDeleter{&ares});
  if (outcome.status != ARES_SUCCESS) return std::unexpected(failed(ares.strerror(outcome.status)));

  std::vector<asio::ip::address> found;
  for (const ares_addrinfo_node* node = result ? result->nodes : nullptr; node != nullptr;
       node = node->ai_next) {
    const auto address = address_of(node->ai_addr);
    // Duplicates are dropped and the first position kept. If no node has a usable address, the
    // result is an empty list, not an error.
    if (address && std::find(found.begin(), found.end(), *address) == found.end())
      found.push_back(*address);
  }
  return found;
}

}  // namespace tavro_mox::web::http
