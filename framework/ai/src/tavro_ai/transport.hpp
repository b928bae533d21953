#pragma once

// The transport the AI client sends its requests through. The library speaks HTTP only through
// this interface; the application hands in an implementation over its own guarded HTTP client
// (time-outs, cancellation, no proxy from the environment), and tests hand in scripted ones.
//
//   transport::Request request;
//   request.url = "https://api.example/v1/chat/completions";
//   request.header("content-type", "application/json");
//   request.body = std::string(R"({"model":"m"})");
//   auto response = co_await transport->send(std::move(request));
//   while (auto piece = co_await response->chunk()) { ... }   // the body as it arrives
//
// Cancelling the task that awaits `send` or `chunk` stops the exchange.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro/rt/executor.hpp"

namespace tavro_ai::transport {

namespace rt = tavro::rt;

enum class Method : std::uint8_t { Get, Post };

struct Header {
  std::string name;
  std::string value;
  // The header carries a credential (a key, a token): a transport sends it to the request's own
  // origin only, never on to another one a redirect names.
  bool credential = false;
};

// The value of the first header called `name` (ASCII case ignored).
[[nodiscard]] std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                                          std::string_view name);

// A failed exchange. `text` is the transport's own description; the kind tells the retries
// what may be tried again.
struct Error {
  enum class Kind : std::uint8_t {
    Build,      // the request could not be built (an unusable URL)
    Connect,    // no connection could be made
    Refused,    // the transport's address rule refused the target: final, never tried again
    Timeout,    // the request's time-out passed
    Send,       // the exchange failed after connecting, before a response
    Redirect,   // a redirect was refused
    Body,       // reading the body failed
    Cancelled,  // the awaiting task was cancelled
  };
  Kind kind;
  std::string text;

  // Time-outs, failures to connect and failures while sending: worth another attempt.
  [[nodiscard]] bool transient() const {
    return kind == Kind::Timeout || kind == Kind::Connect || kind == Kind::Send;
  }
};

// A body that can be produced only once (a form streamed from a file): each call gives the next
// piece, nothing at the end. A request with such a body is never sent twice.
using OnceBody = std::move_only_function<std::optional<std::string>()>;

struct Request {
  Method method = Method::Post;
  std::string url;
  std::vector<Header> headers;
  std::variant<std::string, OnceBody> body;
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};

  // Sets a header, replacing any of the same name (ASCII case ignored).
  Request& header(std::string_view name, std::string value);
  // Sets a header that carries a credential (see `Header::credential`).
  Request& credential(std::string_view name, std::string value);
  [[nodiscard]] std::optional<std::string_view> header_value(std::string_view name) const {
    return find_header(headers, name);
  }
  // A copy to send, when the body is complete bytes; none for a body that streams.
  [[nodiscard]] std::optional<Request> duplicate() const;
};

// The body of a response, read chunk by chunk as it arrives.
class Body {
 public:
  virtual ~Body() = default;
  // The next piece, or nothing once the body has ended.
  virtual rt::Task<std::expected<std::optional<std::string>, Error>> next() = 0;
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::unique_ptr<Body> body;

  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
  rt::Task<std::expected<std::optional<std::string>, Error>> chunk() { return body->next(); }
};

// Largest whole reply body the client reads; a longer one fails as a body error.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;

// Reads the rest of the body (at most kMaxBodyBytes).
rt::Task<std::expected<std::string, Error>> read_all(Response response);

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and waits for the response's status and headers.
  virtual rt::Task<std::expected<Response, Error>> send(Request request) = 0;
};

// A transport for a client that was given none: every request fails with a build error that
// says so.
[[nodiscard]] std::shared_ptr<Transport> unconfigured();

}  // namespace tavro_ai::transport
