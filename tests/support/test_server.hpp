#pragma once

// A scripted HTTP server on 127.0.0.1 for the application's tests, and the helpers to reach it
// through the real HTTP client:
//
//   TestServer server;
//   server.route("/a", Reply{.status = 301, .headers = {{"location", "/b"}}});
//   server.route("/b", Reply{.headers = {{"content-type", "text/html"}}, .body = "<p>hi"});
//   map_to_loopback("site.test");             // site.test → 127.0.0.1 for the client
//   web::http::stand_in_for_outside_service("site.test");  // its loopback passes the guard
//   auto response = run(web::http::shared_client().get(server.url_on("site.test", "/a")).send());
//
// Only loopback is ever contacted. Range requests and HEAD are answered as a real server does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/rt/runtime.hpp"

namespace tavro_mox::testing {

// One scripted answer.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // a "content-type" among them is
                                                             // the body's type; none sends none
  std::string body;
  bool chunked = false;  // sent in chunks without a Content-Length
  std::size_t chunk_size = 16 * 1024;
  std::chrono::milliseconds delay{0};        // before the answer starts
  std::chrono::milliseconds chunk_delay{0};  // between two chunks
  // With `chunked`: the connection drops once this many body bytes are out, mid-body.
  std::optional<std::size_t> cut_after;
  // With `chunked`: called on the server's thread before each chunk but the first, with the
  // number of body bytes already out; it may block to hold the rest of the body back.
  std::function<void(std::size_t)> before_chunk;
  // With `chunked`: called on the server's thread once the answer has ended, with whether all of
  // it went out (false when the client went away first).
  std::function<void(bool)> after;
};

// A redirect answer to `location`.
Reply redirect(std::string location, int status = 302);

// A request as the server received it.
struct Seen {
  std::string method;
  std::string path;
  std::string query;                                // the raw query, without "?"
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The first value of a header, or "".
  std::string header(std::string_view name) const;
};

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Answers every request for `path` (query ignored) with `reply`; an unknown path gets 404.
  void route(std::string path, Reply reply);
  void route(std::string path, std::function<Reply(const Seen&)> handler);
  // What a path answers now (a test wraps it to hold or count the answers); 404 when unrouted.
  [[nodiscard]] std::function<Reply(const Seen&)> handler(std::string_view path) const;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}{path}".
  std::string url(std::string_view path = "/") const;
  // "http://{host}:{port}{path}", for names mapped with map_to_loopback.
  std::string url_on(std::string_view host, std::string_view path = "/") const;

  std::vector<Seen> requests() const;
  std::size_t hits(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes the HTTP client resolve `host` to 127.0.0.1 (and nothing else).
void map_to_loopback(std::string host);

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port();

// The runtime the tests run their tasks on.
tavro::rt::Runtime& test_runtime();

// Runs a task to its end on the test runtime.
template <class T>
T run(tavro::rt::Task<T> task) {
  return tavro::rt::block_on(test_runtime(), std::move(task));
}

}  // namespace tavro_mox::testing
