#pragma once

// The one HTTP client of the application. Every outgoing web request goes through it: it speaks
// only http and https, takes no proxy from the environment, follows redirects itself hop by hop
// under `redirect_policy`, and checks every address it connects to against the private-address
// rule (see guard.hpp), so neither a redirect nor a name that changes its answer between
// two lookups reaches a refused address. Transfers are libcurl easy handles driven on the
// runtime's waiting pool (tavro/rt/blocking.hpp: threads of their own, more of them than the
// blocking pool's, since a transfer mostly waits on its server), so the requests of a cluster
// probe run at once instead of queueing behind the database and file work; cancelling the
// awaiting task requests stop, which the transfer's progress callback checks.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "web/http/guard.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::web::http {

namespace rt = tavro::rt;

// The most body bytes a request reads, after decoding, unless it asks for fewer
// (`Request::body_limit`): the cap of reading text.
inline constexpr std::size_t kBodyLimit = 5'242'880;

// The application's User-Agent.
[[nodiscard]] std::string_view user_agent();

// A failed request. `text()` is the full diagnostic: what failed, then its cause.
class Error {
 public:
  enum class Kind : std::uint8_t {
    builder,    // the request could not be built (an unparsable URL, a scheme other than http(s))
    connect,    // no connection: name resolution, nothing listening, TLS
    refused,    // no connection: the address guard refused a private or local target
    timeout,    // the request's time limit passed
    redirect,   // the redirect chain was refused
    request,    // the exchange failed after connecting
    body,       // reading the body failed
    cancelled,  // the awaiting task was cancelled
  };

  Error(Kind kind, std::string context, std::string cause)
      : kind_(kind), context_(std::move(context)), cause_(std::move(cause)) {}

  Kind kind() const { return kind_; }
  bool is_timeout() const { return kind_ == Kind::timeout; }
  bool is_connect() const { return kind_ == Kind::connect || kind_ == Kind::refused; }
  const std::string& cause() const { return cause_; }
  std::string text() const;

 private:
  Kind kind_;
  std::string context_;
  std::string cause_;
};

// One response header as received (the value with surrounding white space removed; its bytes
// are not necessarily ASCII).
struct Header {
  std::string name;
  std::string value;
};

enum class Method : std::uint8_t { get, head, post };

// One header of a request, and whether it carries a credential (see `Request::credential`).
struct OutgoingHeader {
  std::string name;
  std::string value;
  bool credential = false;
};

namespace detail {
struct Transfer;
}

class Request;

// A received response: status, headers and final URL are in hand; the body is read on demand,
// chunk by chunk, and whatever is not read is never downloaded.
class Response {
 public:
  Response(std::shared_ptr<detail::Transfer> transfer, web::url::Url url);

  std::uint16_t status() const { return status_; }
  // The URL that gave this response, after the redirects that were followed.
  const web::url::Url& url() const { return url_; }
  // The status of the first answer of the request: the redirect it began with when redirects
  // were followed, else the same as `status()`.
  std::uint16_t first_status() const { return first_status_ ? first_status_ : status_; }
  const std::vector<Header>& headers() const { return headers_; }
  // The first value of a header (name compared without ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
  // Every value of a header, in the order received.
  std::vector<std::string_view> header_values(std::string_view name) const;
  // The exact body length the response announced, when it did (a Content-Length on a body that
  // arrives as sent, not transfer- or content-encoded).
  std::optional<std::uint64_t> content_length() const { return content_length_; }

  // The next piece of the body, or nothing once the body has ended.
  rt::Task<std::expected<std::optional<std::string>, Error>> chunk();

 private:
  friend rt::Task<std::expected<Response, Error>> send_request(Request request);

  std::shared_ptr<detail::Transfer> transfer_;
  web::url::Url url_;
  std::uint16_t status_ = 0;
  std::uint16_t first_status_ = 0;  // 0: nothing redirected
  std::vector<Header> headers_;
  std::optional<std::uint64_t> content_length_;
};

// Reads a whole body, keeping at most `limit` bytes (reading stops there).
rt::Task<std::expected<std::string, Error>> read_bytes(Response response, std::size_t limit);

// A request being built. The setters return the request for chaining; `send` consumes it.
class Request {
 public:
  Request(Method method, std::string url);

  // Sets a header, replacing an earlier one of the same name (ASCII case ignored).
  Request& header(std::string_view name, std::string value);
  // Sets a header that carries a credential (an API key, a token), as `header` does: it goes to
  // the request's own origin only and is dropped at a redirect to another origin (scheme, host
  // or port), as Authorization, Cookie and Proxy-Authorization always are.
  Request& credential(std::string_view name, std::string value);
  // Appends name=value pairs, form-encoded, to the URL's query.
  Request& query(std::vector<std::pair<std::string, std::string>> pairs);
  Request& body(std::string bytes, std::string content_type);
  Request& json(std::string text) { return body(std::move(text), "application/json"); }
  Request& form(const std::vector<std::pair<std::string, std::string>>& pairs);
  // The time limit of the whole request: every hop (name lookups included) and reading the body.
  Request& timeout(std::chrono::milliseconds limit);
  // An instant by which the request ends at the latest, whatever its time limit: the deadline of
  // the work it belongs to (an audit).
  Request& deadline(std::chrono::steady_clock::time_point at);
  // The most body bytes, after decoding, that the caller will read (kBodyLimit unless set; 0 for
  // a request whose body is not read). The transfer ends when the body goes on past it; a read
  // past it fails with "body larger than {limit}" ("… after decompression" for an encoded body).
  Request& body_limit(std::size_t bytes);
  // Asks for the body as stored (no Accept-Encoding) and hands on an encoded one undecoded: for
  // requests that read a few bytes or none, so that no decoder (brotli's holds up to 16 MiB) is
  // set up for them.
  Request& without_decoding();
  // The trust of the run the request belongs to (see guard.hpp): a hop to the origin the user
  // entered for the run may reach a private or local address. None unless set.
  Request& trust(Trust trust);

  Method method() const { return method_; }
  const std::string& url() const { return url_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  std::optional<std::string_view> header_value(std::string_view name) const;

  // Sends the request (consuming it: the request is moved from) and waits for the final
  // response's headers.
  rt::Task<std::expected<Response, Error>> send();

 private:
  friend rt::Task<std::expected<Response, Error>> send_request(Request request);

  Method method_;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::vector<OutgoingHeader> headers_;
  std::optional<std::string> body_;
  std::size_t body_limit_ = kBodyLimit;
  bool decode_ = true;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  Trust trust_;
};

rt::Task<std::expected<Response, Error>> send_request(Request request);

// The process-wide client: created on first use, kept until the process ends, safe from any
// thread. It holds the pool of idle connections (30 seconds at most) that requests share.
class Client {
 public:
  Request get(std::string url) const { return Request(Method::get, std::move(url)); }
  Request head(std::string url) const { return Request(Method::head, std::move(url)); }
  Request post(std::string url) const { return Request(Method::post, std::move(url)); }
};

const Client& shared_client();

// Loads and initialises libcurl and c-ares (web/http/client_calls.hpp), which the first request
// otherwise does. A mode that is about to fetch calls it before it starts its threads: libcurl's
// global initialisation wants a process of one thread, and libraries loaded then are relocated
// without every page they write interrupting the other threads. The error is the sentence that
// names the library that cannot be loaded.
[[nodiscard]] std::expected<void, std::string> load_client_libraries();

// The time a request may take: `seconds` of its own, and never past the deadline of the work it
// belongs to (an audit). A plain number of seconds converts to a limit without a deadline.
struct TimeLimit {
  TimeLimit(std::uint64_t s,  // NOLINT(google-explicit-constructor): seconds are a limit
            std::chrono::steady_clock::time_point d = std::chrono::steady_clock::time_point::max())
      : seconds(s), deadline(d) {}

  std::uint64_t seconds;
  std::chrono::steady_clock::time_point deadline;
};

// The per-request time limit `http::get` gives a request: min(max(timeout, 3), 120) seconds.
[[nodiscard]] std::uint64_t clamp_timeout(std::uint64_t timeout_seconds);

// A GET on the shared client with a time limit of `clamp_timeout(limit.seconds)` seconds, ending
// by the limit's deadline at the latest.
[[nodiscard]] Request get(const web::url::Url& url, TimeLimit limit);
// A GET on the shared client with a time limit of exactly `timeout_seconds`.
[[nodiscard]] Request get_with_timeout(std::string url, std::uint64_t timeout_seconds);

// A failed request in plain words: a verdict ("unverified", "local", "dead") and a wording.
struct ErrorDescription {
  std::string verdict;
  std::string wording;
};
[[nodiscard]] ErrorDescription describe_error(const Error& error);

}  // namespace tavro_mox::web::http
