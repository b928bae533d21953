#include "web/http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <stop_token>

#include "tavro/rt/blocking.hpp"
#include "tavro/text.hpp"
#include "tavro_mox/version.hpp"
#include "web/http/client_calls.hpp"
#include "web/url/percent.hpp"

namespace tavro_mox::web::http {
namespace {

const std::string& user_agent_text() {
  static const std::string text = fmt::format(
      "TavroMox/{} (+https://tavromox.app; SEO/LLM audit tool) Mozilla/5.0 compatible", kVersion);
  return text;
}

// "5 MiB", "64 KiB" or "1000 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes > 0 && bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  if (bytes > 0 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

using tavro::text::ascii_iequals;

using tavro::text::ascii_lower;

// What curl 8.6 and later report for headers past its limit; older versions report an
// allocation failure, which is tested for as well.
#if LIBCURL_VERSION_NUM >= 0x080600
constexpr CURLcode kHeadersTooLarge = CURLE_TOO_LARGE;
#else
constexpr CURLcode kHeadersTooLarge = CURLE_OUT_OF_MEMORY;
#endif

// A header line without its optional white space and its line break.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return tavro::text::trim_http_tab_or_space(s);
}

// The process-wide libcurl state: global initialisation and the share object through which
// every transfer draws on one pool of connections and TLS sessions.
class CurlState {
 public:
  explicit CurlState(const client_calls::Curl& api) : api_(api) {
    api_.global_init(CURL_GLOBAL_DEFAULT);
    share_ = api_.share_init();
    api_.share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlState::lock);
    api_.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlState::unlock);
    api_.share_setopt(share_, CURLSHOPT_USERDATA, this);
    api_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    api_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~CurlState() { api_.share_cleanup(share_); }
  CurlState(const CurlState&) = delete;
  CurlState& operator=(const CurlState&) = delete;

  const client_calls::Curl& api() const { return api_; }
  CURLSH* share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlState*>(user)->mutexes_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlState*>(user)->mutexes_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  const client_calls::Curl& api_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> mutexes_;
};

// libcurl, loaded and initialised on the first request, or why it cannot be loaded.
std::expected<CurlState*, std::string> curl_state() {
  static const auto state = []() -> std::expected<CurlState*, std::string> {
    const auto api = client_calls::curl();
    if (!api) return std::unexpected(api.error());
    // Kept until the process ends: idle pooled connections belong to it.
    return new CurlState(**api);
  }();
  return state;
}

std::string request_context(const std::string& url) {
  return fmt::format("error sending request for url ({})", url);
}

}  // namespace

namespace detail {

// One hop of a request: an easy handle on a multi handle of its own, driven from the runtime's
// waiting pool one step at a time, so the body is only downloaded as fast as it is read.
struct Transfer {
  const client_calls::Curl* api = nullptr;  // set before any handle is made
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::string url;  // for error texts
  std::string host;
  std::vector<asio::ip::address> allowed;  // the addresses this hop may connect to
  bool may_reach_private = false;          // the run's trust covers the hop, or a stand-in
  bool refused_connect = false;

  std::mutex mutex;  // one driver at a time
  std::stop_token stop;

  std::vector<Header> headers;
  long status = 0;
  bool headers_done = false;
  std::string pending;
  std::size_t body_limit = kBodyLimit;  // body bytes, after decoding, that the reader may take
  std::size_t delivered = 0;            // body bytes, after decoding, handed to `pending`
  bool over_limit = false;              // the body went on past `body_limit`
  bool done = false;
  CURLcode result = CURLE_OK;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (api == nullptr) return;
    if (multi != nullptr && easy != nullptr) api->multi_remove_handle(multi, easy);
    if (easy != nullptr) api->easy_cleanup(easy);
    if (multi != nullptr) api->multi_cleanup(multi);
    api->slist_free_all(header_list);
    api->slist_free_all(resolve_list);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new header block: an interim (1xx) one before it is forgotten.
      t->headers.clear();
      t->status = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), t->status);
      }
      return line.size();
    }
    std::string_view content = trim_ows(line);
    if (content.empty()) {
      if (t->status >= 200 || t->status == 0) t->headers_done = true;
      return line.size();
    }
    if (tavro::text::is_http_tab_or_space(line.front()) && !t->headers.empty()) {
      auto& last = t->headers.back().value;
      last.push_back(' ');
      last.append(content);
      return line.size();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    t->headers.push_back(Header{std::string(trim_ows(line.substr(0, colon))),
                                std::string(trim_ows(line.substr(colon + 1)))});
    return line.size();
  }

  // Takes the body as curl decodes it. The transfer is only driven while a reader waits for
  // the next piece, so `pending` holds what one step of curl delivers, and never more than the
  // reader's limit: past it the transfer ends (a compressed body can decode to gigabytes). Never
  // pausing the transfer matters as much: curl keeps what a paused transfer decodes in a buffer
  // of its own, up to 64 MB.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->headers_done = true;
    const std::size_t n = size * count;
    if (n > t->body_limit - t->delivered) {
      t->pending.append(data, t->body_limit - t->delivered);
      t->delivered = t->body_limit;
      t->over_limit = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->pending.append(data, n);
    t->delivered += n;
    return n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->stop.stop_requested() ? 1 : 0;
  }

  // Every socket this hop opens passes here: an address outside the hop's guarded list is
  // refused, whatever led curl to it.
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    std::optional<asio::ip::address> target;
    if (address->family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(&address->addr);
      target = asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
    } else if (address->family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      asio::ip::address_v6::bytes_type bytes;
      std::copy(sin6->sin6_addr.s6_addr, sin6->sin6_addr.s6_addr + 16, bytes.begin());
      target = asio::ip::address_v6(bytes);
    }
    const bool listed =
        target && std::any_of(t->allowed.begin(), t->allowed.end(), [&](const auto& a) {
          return a.is_v6() && target->is_v6() ? a.to_v6().to_bytes() == target->to_v6().to_bytes()
                                              : a == *target;
        });
    if (!target || !listed || (is_private_or_local(*target) && !t->may_reach_private)) {
      t->refused_connect = true;
      return CURL_SOCKET_BAD;
    }
    // Closed on exec: curl opens its sockets inheritable, and a program started meanwhile (the
    // browser a link opens in, the web engine's helpers) would keep the connection open after
    // the transfer, and the server would go on sending to it.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Runs the transfer until `enough()` holds, the transfer ends or a stop is requested.
  template <typename Pred>
  void drive(std::stop_token token, Pred enough) {
    stop = token;
    std::stop_callback wake(token, [this] { api->multi_wakeup(multi); });
    while (!done) {
      int running = 0;
      api->multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = api->multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done = true;
          result = message->data.result;
        }
      }
      if (done || enough()) break;
      if (token.stop_requested()) {
        done = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      api->multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // Whether the body came content-encoded (gzip, br, …): its limit counts decoded bytes.
  bool encoded() const {
    for (const Header& h : headers) {
      if (ascii_iequals(h.name, "content-encoding") && !h.value.empty()
          && !ascii_iequals(h.value, "identity"))
        return true;
    }
    return false;
  }

  Error failure(bool in_body) const {
    if (refused_connect)
      return Error(Error::Kind::refused, request_context(url), refused_host_message(host));
    if (over_limit) {
      return Error(Error::Kind::body, "error reading a body from connection",
                   fmt::format("body larger than {}{}", size_text(body_limit),
                               encoded() ? " after decompression" : ""));
    }
    // curl reports a header line longer than it accepts (100 KB, a Location included) as an
    // allocation failure.
    if (!headers_done && (result == CURLE_OUT_OF_MEMORY || result == kHeadersTooLarge)) {
      return Error(Error::Kind::request, request_context(url), "response headers too large");
    }
    const char* detail = error_buffer[0] != '\0' ? error_buffer.data() : api->easy_strerror(result);
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:
        return Error(Error::Kind::timeout,
                     in_body ? "error reading a body from connection" : request_context(url),
                     "operation timed out");
      case CURLE_ABORTED_BY_CALLBACK:
        return Error(Error::Kind::cancelled, request_context(url), "request cancelled");
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
        return Error(Error::Kind::connect, request_context(url),
                     fmt::format("error trying to connect: {}", detail));
      default:
        if (in_body)
          return Error(Error::Kind::body, "error reading a body from connection", detail);
        return Error(Error::Kind::request, request_context(url), detail);
    }
  }
};

}  // namespace detail

namespace {

using detail::Transfer;

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct HopPlan {
  Method method;
  web::url::Url url;
  std::vector<OutgoingHeader> headers;
  std::optional<std::string> body;
  std::size_t body_limit;
  bool decode;                                     // ask for and decode content codings
  std::chrono::steady_clock::time_point deadline;  // of the whole request
  std::chrono::milliseconds remaining;             // until the deadline, when the hop starts
  Trust trust;                                     // the run's, for its entered origin
};

// Resolves and checks the hop's host, then opens the transfer and runs it until the response's
// headers are in. Blocking: runs on the runtime's waiting pool (it mostly waits on the server).
std::expected<std::shared_ptr<Transfer>, Error> start_hop(const HopPlan& plan,
                                                          std::stop_token token) {
  auto t = std::make_shared<Transfer>();
  t->body_limit = plan.body_limit;
  t->url = plan.url.href();
  t->host = plan.url.hostname();
  t->may_reach_private = may_reach_private(plan.url, plan.trust);
  const std::uint16_t port = plan.url.port_or_default();

  std::string resolve_entry;
  if (plan.url.host_kind() == web::url::HostKind::ipv4
      || plan.url.host_kind() == web::url::HostKind::ipv6) {
    std::string literal = t->host;
    if (literal.size() >= 2 && literal.front() == '[')
      literal = literal.substr(1, literal.size() - 2);
    std::error_code ec;
    auto address = asio::ip::make_address(literal, ec);
    if (ec)
      return std::unexpected(Error(Error::Kind::builder, "builder error", "invalid IP address"));
    if (is_private_or_local(address) && !t->may_reach_private) {
      return std::unexpected(
          Error(Error::Kind::refused, request_context(t->url), refused_host_message(t->host)));
    }
    t->allowed.push_back(address);
  } else {
    auto resolved = resolve_guarded(plan.url, plan.trust, plan.deadline, token);
    if (!resolved) {
      switch (resolved.error().kind) {
        case ResolveError::Kind::refused:
          return std::unexpected(
              Error(Error::Kind::refused, request_context(t->url), resolved.error().message));
        case ResolveError::Kind::timed_out:
          return std::unexpected(
              Error(Error::Kind::timeout, request_context(t->url), resolved.error().message));
        case ResolveError::Kind::cancelled:
          return std::unexpected(
              Error(Error::Kind::cancelled, request_context(t->url), resolved.error().message));
        case ResolveError::Kind::lookup_failed:
          break;
      }
      return std::unexpected(
          Error(Error::Kind::connect, request_context(t->url),
                fmt::format("error trying to connect: {}", resolved.error().message)));
    }
    if (resolved->empty()) {
      return std::unexpected(Error(Error::Kind::connect, request_context(t->url),
                                   "error trying to connect: dns error: no addresses found"));
    }
    t->allowed = std::move(*resolved);
    resolve_entry = fmt::format("{}:{}:", t->host, port);
    for (std::size_t i = 0; i < t->allowed.size(); ++i) {
      if (i > 0) resolve_entry.push_back(',');
      const auto& a = t->allowed[i];
      if (a.is_v6()) {
        resolve_entry.append(
            fmt::format("[{}]", asio::ip::address_v6(a.to_v6().to_bytes()).to_string()));
      } else {
        resolve_entry.append(a.to_string());
      }
    }
  }
  if (token.stop_requested()) {
    return std::unexpected(
        Error(Error::Kind::cancelled, request_context(t->url), "request cancelled"));
  }

  const auto state = curl_state();
  if (!state) {
    return std::unexpected(
        Error(Error::Kind::builder, "the HTTP client could not start", state.error()));
  }
  const client_calls::Curl& curl = (*state)->api();
  t->api = &curl;
  t->easy = curl.easy_init();
  t->multi = curl.multi_init();
  if (t->easy == nullptr || t->multi == nullptr) {
    return std::unexpected(
        Error(Error::Kind::builder, "builder error", "the HTTP client could not start"));
  }
  CURL* e = t->easy;
  web::url::Url target = plan.url;
  target.set_hash("");
  curl.easy_setopt(e, CURLOPT_URL, target.href().c_str());
  curl.easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(e, CURLOPT_PROXY, "");
  curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (plan.decode) curl.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl.easy_setopt(e, CURLOPT_SHARE, (*state)->share());
  curl.easy_setopt(e, CURLOPT_MAXAGE_CONN, 30L);
  curl.easy_setopt(e, CURLOPT_MAXCONNECTS, 8L);
  // A connection to a private address made under a run's trust goes back to no pool: a request
  // that the trust does not cover would find it there under the same host and port, and curl
  // reuses a pooled connection without asking which address it goes to.
  if (std::any_of(t->allowed.begin(), t->allowed.end(),
                  [](const auto& a) { return is_private_or_local(a); })) {
    curl.easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl.easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  curl.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer.data());
  // What is left of the request's time once the name is looked up.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      plan.deadline - std::chrono::steady_clock::now());
  const auto ms = std::max<long>(1, static_cast<long>(left.count()));
  curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
  curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl.easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl.easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  curl.easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  curl.easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  if (!resolve_entry.empty()) {
    t->resolve_list = curl.slist_append(nullptr, resolve_entry.c_str());
    curl.easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);
  }
  switch (plan.method) {
    case Method::get:
      break;
    case Method::head:
      curl.easy_setopt(e, CURLOPT_NOBODY, 1L);
      break;
    case Method::post:
      curl.easy_setopt(e, CURLOPT_POST, 1L);
      curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(plan.body ? plan.body->size() : 0));
      curl.easy_setopt(e, CURLOPT_COPYPOSTFIELDS, plan.body ? plan.body->c_str() : "");
      break;
  }
  bool has_user_agent = false;
  for (const auto& h : plan.headers) {
    if (ascii_iequals(h.name, "user-agent")) has_user_agent = true;
    t->header_list =
        curl.slist_append(t->header_list, fmt::format("{}: {}", h.name, h.value).c_str());
  }
  if (!has_user_agent) {
    t->header_list =
        curl.slist_append(t->header_list, fmt::format("User-Agent: {}", user_agent_text()).c_str());
  }
  // No "Expect: 100-continue" pause before a POST body.
  t->header_list = curl.slist_append(t->header_list, "Expect:");
  curl.easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  curl.multi_add_handle(t->multi, e);
  std::lock_guard lock(t->mutex);
  t->drive(token, [&] { return t->headers_done; });
  // Once the headers are in, a later failure belongs to the body and is reported by its reads.
  if (t->done && t->result != CURLE_OK && !t->headers_done)
    return std::unexpected(t->failure(false));
  if (!t->headers_done) {
    return std::unexpected(Error(Error::Kind::request, request_context(t->url),
                                 "the connection closed before a response"));
  }
  return t;
}

// Headers that carry credentials go no further than the origin they were meant for: those the
// request marked, and the standard ones whoever set them.
bool carries_credential(const OutgoingHeader& header) {
  return header.credential || ascii_iequals(header.name, "authorization")
         || ascii_iequals(header.name, "cookie")
         || ascii_iequals(header.name, "proxy-authorization");
}

// The blocking half of reading one body chunk.
struct ChunkJob {
  std::shared_ptr<Transfer> transfer;

  std::expected<std::optional<std::string>, Error> operator()(std::stop_token token) const {
    std::lock_guard lock(transfer->mutex);
    if (transfer->pending.empty() && !transfer->done) {
      transfer->drive(token, [this] { return !transfer->pending.empty(); });
    }
    if (!transfer->pending.empty()) {
      std::string out = std::move(transfer->pending);
      transfer->pending.clear();
      return std::optional<std::string>(std::move(out));
    }
    if (transfer->result != CURLE_OK) return std::unexpected(transfer->failure(true));
    return std::optional<std::string>();
  }
};

// The blocking half of one hop.
struct HopJob {
  HopPlan plan;

  std::expected<std::shared_ptr<Transfer>, Error> operator()(std::stop_token token) const {
    return start_hop(plan, std::move(token));
  }
};

// Job objects are built as named locals before they are awaited (the co_await rule of
// tavro/rt/blocking.hpp).
rt::Task<std::expected<std::optional<std::string>, Error>> next_chunk(
    std::shared_ptr<Transfer> transfer) {
  ChunkJob job{std::move(transfer)};
  auto result = co_await rt::waiting(std::move(job));
  co_return result;
}

}  // namespace

std::string_view user_agent() {
  return user_agent_text();
}

std::string Error::text() const {
  if (cause_.empty()) return context_;
  return fmt::format("{}: {}", context_, cause_);
}

Response::Response(std::shared_ptr<detail::Transfer> transfer, web::url::Url url)
    : transfer_(std::move(transfer)), url_(std::move(url)) {
  status_ = static_cast<std::uint16_t>(transfer_->status);
  headers_ = transfer_->headers;
  auto length = header("content-length");
  auto coding = header("content-encoding");
  auto transfer_coding = header("transfer-encoding");
  const bool encoded = (coding && !coding->empty() && !ascii_iequals(*coding, "identity"))
                       || (transfer_coding && !transfer_coding->empty());
  if (length && !encoded) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (ec == std::errc() && end == length->data() + length->size() && !length->empty())
      content_length_ = n;
  }
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers_) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Response::header_values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& h : headers_) {
    if (ascii_iequals(h.name, name)) values.emplace_back(h.value);
  }
  return values;
}

rt::Task<std::expected<std::optional<std::string>, Error>> Response::chunk() {
  return next_chunk(transfer_);
}

rt::Task<std::expected<std::string, Error>> read_bytes(Response response, std::size_t limit) {
  std::string out;
  while (out.size() < limit) {
    auto piece = co_await response.chunk();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) break;
    out.append(**piece);
  }
  if (out.size() > limit) out.resize(limit);
  co_return out;
}

Request::Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}

Request& Request::header(std::string_view name, std::string value) {
  std::erase_if(headers_, [&](const OutgoingHeader& h) { return ascii_iequals(h.name, name); });
  headers_.push_back(OutgoingHeader{std::string(name), std::move(value), false});
  return *this;
}

Request& Request::credential(std::string_view name, std::string value) {
  header(name, std::move(value));
  headers_.back().credential = true;
  return *this;
}

Request& Request::query(std::vector<std::pair<std::string, std::string>> pairs) {
  for (auto& p : pairs) query_.push_back(std::move(p));
  return *this;
}

Request& Request::body(std::string bytes, std::string content_type) {
  body_ = std::move(bytes);
  return header("Content-Type", std::move(content_type));
}

Request& Request::form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  return body(web::url::serialize_form(pairs), "application/x-www-form-urlencoded");
}

Request& Request::timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}

Request& Request::deadline(std::chrono::steady_clock::time_point at) {
  deadline_ = at;
  return *this;
}

Request& Request::body_limit(std::size_t bytes) {
  body_limit_ = bytes;
  return *this;
}

Request& Request::trust(Trust trust) {
  trust_ = std::move(trust);
  return *this;
}

Request& Request::without_decoding() {
  decode_ = false;
  return *this;
}

std::optional<std::string_view> Request::header_value(std::string_view name) const {
  for (const auto& h : headers_) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

rt::Task<std::expected<Response, Error>> Request::send() {
  return send_request(std::move(*this));
}

rt::Task<std::expected<Response, Error>> send_request(Request request) {
  auto parsed = web::url::Url::parse(request.url_);
  if (!parsed) {
    co_return std::unexpected(
        Error(Error::Kind::builder, "builder error", "relative URL without a base"));
  }
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    co_return std::unexpected(
        Error(Error::Kind::builder, "builder error", "URL scheme is not allowed"));
  }
  if (!request.query_.empty()) {
    std::string query(parsed->query());
    if (!query.empty()) query.push_back('&');
    query.append(web::url::serialize_form(request.query_));
    parsed->set_search(query);
  }
  const auto deadline =
      std::min(std::chrono::steady_clock::now() + request.timeout_, request.deadline_);
  HopPlan plan{request.method_, *parsed,  request.headers_, request.body_, request.body_limit_,
               request.decode_, deadline, request.timeout_, request.trust_};
  std::vector<web::url::Url> chain{*parsed};
  // The redirect being followed: when the address guard refuses its target, it is the answer,
  // as a redirect to a local host is (one rule, however the target's host is written).
  std::optional<Response> redirected;
  std::uint16_t first_status = 0;  // the chain's first redirect, once one was followed
  while (true) {
    plan.remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (plan.remaining.count() <= 0) {
      co_return std::unexpected(
          Error(Error::Kind::timeout, request_context(plan.url.href()), "operation timed out"));
    }
    HopJob job{plan};
    auto hop = co_await rt::waiting(std::move(job));
    if (!hop) {
      if (hop.error().kind() == Error::Kind::refused && redirected)
        co_return *std::move(redirected);
      co_return std::unexpected(hop.error());
    }
    std::shared_ptr<Transfer> transfer = std::move(*hop);
    Response response(transfer, plan.url);
    response.first_status_ = first_status;
    if (!is_redirect_status(transfer->status)) co_return response;
    auto location = response.header("location");
    if (!location) co_return response;
    auto next = web::url::Url::parse(*location, &plan.url);
    if (!next) co_return response;
    switch (redirect_policy(*next, chain, plan.trust)) {
      case RedirectAction::error:
        co_return std::unexpected(
            Error(Error::Kind::redirect,
                  fmt::format("error following redirect for url ({})", plan.url.href()),
                  "too many redirects"));
      case RedirectAction::stop:
        co_return response;
      case RedirectAction::follow:
        break;
    }
    if (next->scheme() != "http" && next->scheme() != "https") {
      co_return std::unexpected(
          Error(Error::Kind::redirect,
                fmt::format("error following redirect for url ({})", plan.url.href()),
                "URL scheme is not allowed"));
    }
    if (next->origin() != plan.url.origin()) {
      std::erase_if(plan.headers, carries_credential);
    }
    const long status = transfer->status;
    if (plan.method == Method::post && (status == 301 || status == 302 || status == 303)) {
      plan.method = Method::get;
      plan.body.reset();
      std::erase_if(plan.headers, [](const OutgoingHeader& h) {
        return ascii_iequals(h.name, "content-type") || ascii_iequals(h.name, "content-length");
      });
    }
    chain.push_back(*next);
    plan.url = std::move(*next);
    if (first_status == 0) first_status = static_cast<std::uint16_t>(status);
    redirected = std::move(response);
  }
}

const Client& shared_client() {
  static const Client client;
  (void)curl_state();
  return client;
}

std::expected<void, std::string> load_client_libraries() {
  if (const auto state = curl_state(); !state) return std::unexpected(state.error());
  if (const auto ares = client_calls::ares(); !ares) return std::unexpected(ares.error());
  return {};
}

std::uint64_t clamp_timeout(std::uint64_t timeout_seconds) {
  return std::clamp<std::uint64_t>(timeout_seconds, 3, 120);
}

Request get(const web::url::Url& url, TimeLimit limit) {
  Request request = shared_client().get(url.href());
  request.timeout(std::chrono::seconds(clamp_timeout(limit.seconds))).deadline(limit.deadline);
  return request;
}

Request get_with_timeout(std::string url, std::uint64_t timeout_seconds) {
  Request request = shared_client().get(std::move(url));
  const auto limit = std::min<std::uint64_t>(timeout_seconds, 365ull * 24 * 3600);
  request.timeout(std::chrono::seconds(limit));
  return request;
}

ErrorDescription describe_error(const Error& error) {
  if (error.is_timeout()) return {"unverified", "timed out"};
  const std::string text = ascii_lower(error.text());
  auto contains = [&](std::string_view needle) { return text.find(needle) != std::string::npos; };
  if (contains("private or local") || contains("permissiondenied")) {
    return {"local", "resolves to a private or local address"};
  }
  if (contains("dns") || contains("failed to lookup") || contains("nodename nor servname")
      || contains("name or service not known")) {
    return {"dead", "the domain does not resolve"};
  }
  if (error.is_connect()) return {"dead", "nothing answers at that address"};
  return {"unverified", "the request failed"};
}

}  // namespace tavro_mox::web::http
