#include "test_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "tavro/text.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::testing {
namespace {

constexpr std::size_t kThreads = 32;
// Connections that may wait to be accepted. A wording cluster opens twenty at once to one
// stand-in; Debian's cpp-httplib listens with a backlog of 5 (compiled into its library), and the
// connects past it had their SYN dropped and sent again a second later.
constexpr int kBacklog = 128;

using tavro::text::ascii_lower;

}  // namespace

Reply redirect(std::string location, int status) {
  return Reply{.status = status, .headers = {{"location", std::move(location)}}};
}

std::string Seen::header(std::string_view name) const {
  auto it = headers.find(ascii_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

struct TestServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  socket_t listener = INVALID_SOCKET;  // the listening socket, once bound
  mutable std::mutex mutex;
  std::map<std::string, std::function<Reply(const Seen&)>, std::less<>> routes;
  std::vector<Seen> seen;

  void handle(const httplib::Request& req, httplib::Response& res) {
    Seen s;
    s.method = req.method;
    s.path = req.path;
    s.body = req.body;
    if (auto q = req.target.find('?'); q != std::string::npos) s.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) s.headers.emplace(ascii_lower(name), value);
    std::function<Reply(const Seen&)> handler;
    {
      std::lock_guard lock(mutex);
      seen.push_back(s);
      if (auto it = routes.find(req.path); it != routes.end()) handler = it->second;
    }
    Reply reply = handler ? handler(s) : Reply{.status = 404, .body = "not found"};
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);

    // Left unset, a 200 becomes 206 with the requested ranges when the request has a Range.
    if (reply.status != 200 || req.ranges.empty()) res.status = reply.status;
    std::string content_type;
    for (const auto& [name, value] : reply.headers) {
      if (ascii_lower(name) == "content-type") {
        content_type = value;
      } else {
        res.set_header(name, value);
      }
    }
    if (!content_type.empty()) res.set_header("Content-Type", content_type);
    auto body = std::make_shared<std::string>(std::move(reply.body));
    if (reply.chunked) {
      const std::size_t size = std::max<std::size_t>(1, reply.chunk_size);
      const auto pause = reply.chunk_delay;
      const auto cut = reply.cut_after;
      auto hold = reply.before_chunk;
      res.set_chunked_content_provider(
          content_type,
          [body, size, pause, cut, hold](std::size_t offset, httplib::DataSink& sink) {
            if (cut && offset >= *cut) return false;  // drops the connection
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            if (offset > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
            if (offset > 0 && hold) hold(offset);
            const std::size_t n = std::min(size, body->size() - offset);
            return sink.write(body->data() + offset, n);
          },
          [ended = reply.after](bool whole) {
            if (ended) ended(whole);
          });
    } else if (!body->empty()) {
      res.body = *body;
    }
  }
};

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  // Enough threads that every request of an audit (site files, outside checks, PageSpeed) can
  // be answered at the same time, however long each handler takes.
  impl.server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // One exchange per connection, so that stopping never waits for an idle keep-alive.
  impl.server.set_keep_alive_max_count(1);
  // Headers and body leave in separate writes; without TCP_NODELAY (which accepted sockets take
  // from the listener) the second waits for the client's delayed ACK, ~40 ms per request.
  impl.server.set_socket_options([&impl](socket_t sock) {
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    impl.listener = sock;
  });
  // Bodies go out exactly as scripted: the server never compresses them.
  impl.server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.handle(req, res);
  };
  impl.server.Get(".*", handler);
  impl.server.Post(".*", handler);
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
  // Listening again on a listening socket only changes its backlog.
  if (::listen(impl.listener, kBacklog) != 0) {
    throw std::runtime_error("the test server could not widen its backlog");
  }
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TestServer::route(std::string path, Reply reply) {
  route(std::move(path), [reply](const Seen&) { return reply; });
}

void TestServer::route(std::string path, std::function<Reply(const Seen&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

std::function<Reply(const Seen&)> TestServer::handler(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->routes.find(std::string(path)); it != impl_->routes.end()) return it->second;
  return [](const Seen&) { return Reply{.status = 404, .body = "not found"}; };
}

std::uint16_t TestServer::port() const {
  return static_cast<std::uint16_t>(impl_->port);
}

std::string TestServer::url(std::string_view path) const {
  return url_on("127.0.0.1", path);
}

std::string TestServer::url_on(std::string_view host, std::string_view path) const {
  return fmt::format("http://{}:{}{}", host, impl_->port, path);
}

std::vector<Seen> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t TestServer::hits(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& s : impl_->seen) n += s.path == path ? 1 : 0;
  return n;
}

void map_to_loopback(std::string host) {
  web::http::override_resolution(std::move(host), {asio::ip::address_v4::loopback()});
}

std::uint16_t closed_port() {
  // Bind a port and release it: nothing listens there afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket for a closed port");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
                     && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no closed port on 127.0.0.1");
  return ntohs(addr.sin_port);
}

tavro::rt::Runtime& test_runtime() {
  static tavro::rt::Runtime runtime(2, 8);
  return runtime;
}

}  // namespace tavro_mox::testing
