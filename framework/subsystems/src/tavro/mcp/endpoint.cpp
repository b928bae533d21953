#include "tavro/mcp/endpoint.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tavro/log.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/server/serve.hpp"
#include "tavro/proof.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/security.hpp"
#include "tavro/text.hpp"

namespace tavro::mcp {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kServerSide = "server";
constexpr std::string_view kClientSide = "client";

std::string handshake_proof(std::string_view token, std::string_view role,
                            std::string_view client_nonce, std::string_view server_nonce) {
  return proof::sign(token, {kEndpointTag, role, client_nonce, server_nonce});
}

bool proof_holds(std::string_view token, std::string_view role, std::string_view client_nonce,
                 std::string_view server_nonce, std::string_view proof) {
  return proof::verify(token, {kEndpointTag, role, client_nonce, server_nonce}, proof);
}

bool is_peer_nonce(std::string_view n) {
  return n.size() >= 32 && n.size() <= 128
         && std::all_of(n.begin(), n.end(), [](char c) { return text::is_hex_digit(c); });
}

// A handshake line read up to its line feed, without it; none when it is not UTF-8.
std::optional<std::string> finished_line(const std::string& line) {
  if (!text::valid_utf8(line)) return std::nullopt;
  return std::string(text::trim_unicode_end(line));
}

// One handshake line, read byte by byte so that nothing behind it is taken from the socket;
// none at the deadline, at the end of input, past 512 bytes or for text that is not UTF-8.
std::optional<std::string> read_handshake_line(int fd, Clock::time_point deadline) {
  std::string line;
  while (line.size() < kHandshakeLineBytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c = 0;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line += c;
    if (c == '\n') return finished_line(line);
  }
  return std::nullopt;
}

// The server's side of the handshake, waiting on the runtime for the socket: an idle or slow
// peer holds no thread while it says nothing. Lines are read a byte at a time, so that nothing
// behind the proof is taken from the socket.
class HandshakeSocket {
 public:
  HandshakeSocket(int owned_fd, rt::Executor executor)
      : fd_(owned_fd), ready_(executor, owned_fd) {}

  // One handshake line as `read_handshake_line` reads it; none at the end of input, past 512
  // bytes or for text that is not UTF-8.
  rt::Task<std::optional<std::string>> line() {
    std::string line;
    while (line.size() < kHandshakeLineBytes) {
      char c = 0;
      const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!co_await wait(asio::posix::stream_descriptor::wait_read)) co_return std::nullopt;
        continue;
      }
      if (n <= 0) co_return std::nullopt;
      line += c;
      if (c == '\n') co_return finished_line(line);
    }
    co_return std::nullopt;
  }

  rt::Task<bool> send(std::string text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!co_await wait(asio::posix::stream_descriptor::wait_write)) co_return false;
        continue;
      }
      if (n <= 0) co_return false;
      done += static_cast<std::size_t>(n);
    }
    co_return true;
  }

 private:
  rt::Task<bool> wait(asio::posix::stream_descriptor::wait_type what) {
    std::error_code ec;
    co_await ready_.async_wait(what,
                               asio::redirect_error(asio::use_awaitable_t<rt::Executor>{}, ec));
    co_return !ec;
  }

  int fd_;
  asio::posix::stream_descriptor ready_;
};

rt::Task<bool> handshake_steps(int fd, std::string token) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) co_return false;
  const auto executor = co_await asio::this_coro::executor;
  HandshakeSocket socket(own, executor);
  const auto greeting = co_await socket.line();
  if (!greeting || !greeting->starts_with(kEndpointTag) || greeting->size() <= kEndpointTag.size()
      || (*greeting)[kEndpointTag.size()] != ' ') {
    co_return false;
  }
  const std::string client_nonce = greeting->substr(kEndpointTag.size() + 1);
  if (!is_peer_nonce(client_nonce)) co_return false;
  const std::string server_nonce = security::random_token();
  const std::string mine = handshake_proof(token, kServerSide, client_nonce, server_nonce);
  std::string answer = fmt::format("{} {}\n", server_nonce, mine);
  if (!co_await socket.send(std::move(answer))) co_return false;
  const auto theirs = co_await socket.line();
  if (!theirs || !proof_holds(token, kClientSide, client_nonce, server_nonce, *theirs))
    co_return false;
  std::string ok = "OK\n";
  co_return co_await socket.send(std::move(ok));
}

rt::Task<void> serve_client(instance::Socket socket, std::string token,
                            std::shared_ptr<McpServer> server) {
  const int fd = socket.fd();
  bool admitted = instance::unix_impl::same_user(fd);
  if (admitted) {
    auto handshake = accept_handshake(fd, std::move(token));
    admitted = co_await std::move(handshake);
  }
  if (!admitted) {
    log::log(log::Level::debug, kLogTarget, "refused a connection: bad handshake");
    co_return;
  }
  log::log(log::Level::info, kLogTarget, "an MCP client connected");
  // The reading and the writing side each own a descriptor of the socket; neither outlives an
  // exec (a browser the opener starts must not hold the session open).
  const int reading = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const int writing = reading < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (writing < 0) {
    log::log(log::Level::warn, kLogTarget,
             fmt::format("can't serve an MCP client: {}", std::strerror(errno)));
    if (reading >= 0) ::close(reading);
    co_return;
  }
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<server::LineSource> in =
      std::make_shared<server::SocketLineSource>(reading, executor);
  std::shared_ptr<server::LineSink> out =
      std::make_shared<server::SocketLineSink>(writing, executor);
  auto served = co_await server::serve(std::move(server), std::move(in), std::move(out));
  if (!served) {
    log::log(log::Level::debug, kLogTarget,
             fmt::format("an MCP connection ended: {}", served.error()));
  }
}

void accept_loop(instance::Socket listener, std::string token, std::shared_ptr<McpServer> server,
                 rt::Executor executor) {
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      log::log(log::Level::debug, kLogTarget,
               fmt::format("accept failed: {}", std::strerror(errno)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    rt::spawn(executor, serve_client(instance::Socket(fd), token, server));
  }
}

}  // namespace

rt::Task<bool> accept_handshake(int fd, std::string token) {
  auto steps = handshake_steps(fd, std::move(token));
  const auto done = co_await rt::timeout(kHandshakeTime, std::move(steps));
  co_return done&&* done;
}

bool offer_handshake(int fd, std::string_view token) {
  const auto deadline = Clock::now() + kHandshakeTime;
  const std::string client_nonce = security::random_token();
  if (!instance::unix_impl::send_all(fd, fmt::format("{} {}\n", kEndpointTag, client_nonce)))
    return false;
  const auto answer = read_handshake_line(fd, deadline);
  if (!answer) return false;
  const auto space = answer->find(' ');
  if (space == std::string::npos) return false;
  const std::string server_nonce = answer->substr(0, space);
  if (!is_peer_nonce(server_nonce)
      || !proof_holds(token, kServerSide, client_nonce, server_nonce, answer->substr(space + 1))) {
    return false;
  }
  const std::string mine = handshake_proof(token, kClientSide, client_nonce, server_nonce);
  if (!instance::unix_impl::send_all(fd, mine + "\n")) return false;
  const auto ok = read_handshake_line(fd, deadline);
  return ok && *ok == "OK";
}

bool open_endpoint(std::string name, std::shared_ptr<McpServer> server, rt::Executor executor) {
  const auto token = instance::token(name);
  const auto path = instance::socket_path(name, "mcp.sock");
  std::optional<instance::Socket> listener;
  if (token && path) listener = instance::bind_listener(*path);
  if (!listener) {
    log::log(log::Level::warn, kLogTarget,
             "no MCP endpoint (another instance holds it, or there's no app dir for its token): "
             "`--mcp` will run headless");
    return false;
  }
  std::thread(accept_loop, std::move(*listener), *token, std::move(server), std::move(executor))
      .detach();
  return true;
}

std::optional<instance::Socket> connect_instance(std::string_view name) {
  const auto token = instance::token(name);
  if (!token) return std::nullopt;
  const auto path = instance::socket_path(name, "mcp.sock");
  if (!path) return std::nullopt;
  auto socket = instance::connect_socket(*path);
  if (!socket || !instance::unix_impl::same_user(socket->fd())) return std::nullopt;
  if (!offer_handshake(socket->fd(), *token)) return std::nullopt;
  return socket;
}

std::expected<void, std::string> bridge_stdio(instance::Socket socket) {
  const int fd = socket.fd();
  // Standard input to the socket, on a thread of its own with a descriptor of its own (this
  // function may return while it still waits on standard input). At the end of standard input
  // the write direction is shut, so the instance sees the end of input while it still answers.
  // A failure to read or to send is the bridge's result: it shuts the socket both ways, which
  // ends the copy below at once.
  struct Failure {
    std::mutex mutex;
    std::optional<std::string> text;
  };
  auto failure = std::make_shared<Failure>();
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::thread([own, failure] {
    std::vector<char> buffer(8192);
    std::optional<std::string> failed;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = fmt::format("couldn't read standard input: {}", std::strerror(errno));
        break;
      }
      if (n == 0) break;
      if (!instance::unix_impl::send_all(
              own, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        failed = fmt::format("couldn't pass standard input on: {}", std::strerror(errno));
        break;
      }
    }
    if (failed) {
      {
        const std::lock_guard lock(failure->mutex);
        failure->text = std::move(failed);
      }
      ::shutdown(own, SHUT_RDWR);
    } else {
      ::shutdown(own, SHUT_WR);
    }
    ::close(own);
  }).detach();
  const auto ended =
      [&failure](std::expected<void, std::string> copied) -> std::expected<void, std::string> {
    const std::lock_guard lock(failure->mutex);
    if (failure->text) return std::unexpected(*failure->text);
    return copied;
  };
  std::vector<char> buffer(8192);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ended(std::unexpected(std::string(std::strerror(errno))));
    if (n == 0) return ended({});
    for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
      const ssize_t w =
          ::write(STDOUT_FILENO, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return std::unexpected(std::string(std::strerror(errno)));
      done += static_cast<std::size_t>(w);
    }
  }
}

}  // namespace tavro::mcp
