/*
 * Answers DNS questions over UDP on loopback from a table that tests fill while it runs. The
 * constructor binds the socket and starts one thread, which reads a question, looks its name up
 * and sends the reply built from the question's own bytes. The test's thread and the server's
 * share the two name tables under a mutex, and the stop flag and question counter as atomics.
 * Names are lower-cased both when stored and when read from a question, so lookups ignore letter
 * case.
 */
#include "name_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tavro/text.hpp"

namespace tavro_mox::testing {
namespace {

constexpr std::uint16_t kTypeA = 1;

// The question's name in dotted form, lower-cased, and where the question's type begins; empty
// for a message that is not a plain question.
std::pair<std::string, std::size_t> question_name(std::string_view q) {
  // Labels start after the 12-byte header, each behind its length byte. For site.test the lengths
  // sit at 12 and 17 and the closing zero at 22, so the type begins at 23. A length above 63 is
  // not a plain label and ends the parse. Failure shows as position 0, since the root name is
  // validly empty.
  std::string name;
  std::size_t i = 12;
  while (i < q.size()) {
    const auto length = static_cast<unsigned char>(q[i]);
    if (length == 0) return {tavro::text::ascii_lower(name), i + 1};
    if (length > 63 || i + 1 + length > q.size()) break;
    if (!name.empty()) name += '.';
    name.append(q.substr(i + 1, length));
    i += 1 + length;
  }
  return {{}, 0};
}

}  // namespace

struct NameServer::Impl {
  Mode mode;
  int fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> questions{0};
  mutable std::mutex mutex;
  std::map<std::string, std::uint32_t> names;  // name → IPv4 address, network byte order
  std::set<std::string> ignored;
  std::thread thread;

  void serve() {
    char buffer[512];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms limit lets the loop notice `stop` while no questions arrive.
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 12) continue;
      // Counted before the silent and ignored cases, so unanswered questions show in questions()
      // too.
      ++questions;
      if (mode == Mode::silent) continue;
      const std::string_view query(buffer, static_cast<std::size_t>(n));
      const auto [name, type_at] = question_name(query);
      if (type_at == 0 || type_at + 4 > query.size()) continue;
      const std::uint16_t type =
          static_cast<std::uint16_t>(static_cast<unsigned char>(query[type_at]) << 8
                                     | static_cast<unsigned char>(query[type_at + 1]));
      bool known = false;
      std::uint32_t address = 0;
      {
        std::lock_guard lock(mutex);
        if (ignored.contains(name)) continue;
        if (auto it = names.find(name); it != names.end()) {
          known = true;
          address = it->second;
        }
      }
      // The header: the query's id, "a response, recursion available", one question.
      std::string reply(query.substr(0, type_at + 4));
      reply[2] = static_cast<char>(0x81 | (query[2] & 0x01));
      reply[3] = static_cast<char>(known ? 0x80 : 0x83);  // NOERROR or NXDOMAIN
      // Clears the answer, authority and additional counts, because the reply keeps nothing of the
      // query past its question. A known name asked for another type than A therefore gets NOERROR
      // with no answers.
      reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
      if (known && type == kTypeA) {
        reply[7] = 1;  // one answer: the question's name (a pointer to it), A, IN, TTL 0
        // The length is given because the bytes contain zeros, which would end a plain C string
        // early.
        reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04", 12);
        reply.append(reinterpret_cast<const char*>(&address), 4);
      }
      ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }
};

NameServer::NameServer(Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  impl_->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (impl_->fd < 0 || ::bind(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("the test name server could not bind to 127.0.0.1");
  // The bind left the port at 0 for the system to choose, so the chosen one is read back here.
  socklen_t len = sizeof addr;
  ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

NameServer::~NameServer() {
  impl_->stop = true;
  // The thread must be done before the socket closes, as it polls and reads that descriptor.
  impl_->thread.join();
  ::close(impl_->fd);
}

void NameServer::answer(std::string name, std::string address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    throw std::invalid_argument("the test name server answers IPv4 addresses only");
  std::lock_guard lock(impl_->mutex);
  impl_->names[tavro::text::ascii_lower(name)] = parsed.s_addr;
}

void NameServer::ignore(std::string name) {
  std::lock_guard lock(impl_->mutex);
  // serve() looks here before the addresses, so ignoring a name wins over any answer set for it.
  impl_->ignored.insert(tavro::text::ascii_lower(name));
}

std::string NameServer::servers() const {
  return fmt::format("127.0.0.1:{}", impl_->port);
}

std::size_t NameServer::questions() const {
  return impl_->questions;
}

}  // namespace tavro_mox::testing
