#include "search_console/sign_in.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <asio/buffer.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "search_console/token.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/secrets.hpp"
#include "tavro/security.hpp"
#include "tavro/text.hpp"
#include "web/http/encoding.hpp"
#include "web/intl/language.hpp"
#include "web/url/percent.hpp"

namespace tavro_mox::search_console {

namespace {

using tcp = asio::ip::tcp;
constexpr auto kAwaitable = asio::use_awaitable_t<tavro::rt::Executor>{};

constexpr std::string_view kConnectedPage =
    "<h2>Connected.</h2><p>You can close this tab and return to Tavro Mox.</p>";
// The most of a request head that is read; a longer head is judged by what arrived.
constexpr std::size_t kRequestBytes = 8192;
// Connections served at once; a new one beyond them takes the place of the oldest that has not
// sent its request head yet.
constexpr std::size_t kOpenConnections = 32;
// How long a connection may take to send its request head.
constexpr auto kRequestWait = std::chrono::seconds(10);

using Outcome = std::expected<std::string, std::string>;
using Socket = std::shared_ptr<tcp::socket>;

// The wait was cancelled (its deadline passed, or the command was): the task must end as
// cancelled, not with an answer.
void rethrow_cancel(const asio::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw std::system_error(ec);
}

tavro::rt::Task<void> answer(Socket socket, std::string_view status, std::string body) {
  const std::string reply = listener_reply(status, body);
  asio::error_code ec;
  co_await asio::async_write(*socket, asio::buffer(reply), asio::redirect_error(kAwaitable, ec));
  rethrow_cancel(ec);  // any other write error is the browser's business
  socket->shutdown(tcp::socket::shutdown_both, ec);
  socket->close(ec);
}

// What the peer sends until its request head is whole, kRequestBytes have come, or it stops
// (a read error counts as the end), however many writes it takes.
tavro::rt::Task<std::string> read_head(Socket socket) {
  std::string received;
  std::array<char, 2048> chunk{};
  while (received.size() < kRequestBytes && !head_complete(received)) {
    asio::error_code ec;
    const std::size_t room = std::min(chunk.size(), kRequestBytes - received.size());
    const std::size_t n = co_await socket->async_read_some(asio::buffer(chunk.data(), room),
                                                           asio::redirect_error(kAwaitable, ec));
    rethrow_cancel(ec);
    if (ec) break;
    received.append(chunk.data(), n);
  }
  co_return received;
}

// Set by the first connection that carries this sign-in's callback; any later one is ignored.
using Decided = std::shared_ptr<std::atomic<bool>>;
// True while a connection still waits for its request head.
using Reading = std::shared_ptr<std::atomic<bool>>;

// One connection: a request that is not this sign-in's callback gets the 404 reply and changes
// nothing; the callback gets its page, and its outcome goes to `done`.
tavro::rt::Task<void> serve_connection(Socket socket, std::string state, Decided decided,
                                       Reading reading, tavro::rt::Sender<Outcome> done) {
  auto read = read_head(socket);
  auto head = co_await tavro::rt::timeout(kRequestWait, std::move(read));
  reading->store(false);
  if (!head) co_return;  // too slow: closed unanswered
  const std::string text = tavro::text::utf8_lossy(*head);
  const auto target = request_target(text);
  if (!target) co_return;  // not even a request line
  auto outcome = callback_outcome(*target, state);
  if (!outcome || decided->exchange(true)) {
    std::string no_body;
    co_await answer(socket, "404 Not Found", std::move(no_body));
    co_return;
  }
  std::string page =
      *outcome ? std::string(kConnectedPage)
               : "<h2>Not connected.</h2><p>" + tavro::text::escape_html(outcome->error()) + "</p>";
  co_await answer(socket, "200 OK", std::move(page));
  (void)done.try_send(std::move(*outcome));
}

// The connections being served, oldest first; those still open when the listener stops are
// aborted. Any local program can open connections and send nothing: when all places are taken,
// the oldest connection still waiting for its head gives its place to the new one, so idle
// connections cannot keep the browser's callback out (the browser sends its request at once).
class OpenConnections {
 public:
  OpenConnections() = default;
  OpenConnections(const OpenConnections&) = delete;
  OpenConnections& operator=(const OpenConnections&) = delete;
  ~OpenConnections() {
    for (const auto& open : open_) open.task.abort();
  }
  // Whether another one may be served, once those that ended are forgotten and, when needed,
  // the oldest still waiting for its head is closed.
  bool make_room() {
    std::erase_if(open_, [](const Open& o) { return o.task.is_finished(); });
    if (open_.size() < kOpenConnections) return true;
    const auto idle = std::ranges::find_if(open_, [](const Open& o) { return o.reading->load(); });
    if (idle == open_.end()) return false;
    idle->task.abort();
    open_.erase(idle);
    return true;
  }
  void add(tavro::rt::AbortHandle task, Reading reading) {
    open_.push_back({std::move(task), std::move(reading)});
  }

 private:
  struct Open {
    tavro::rt::AbortHandle task;
    Reading reading;
  };
  std::vector<Open> open_;
};

// Closes the listener when the task that accepts on it ends, on that task's own strand.
struct CloseOnExit {
  explicit CloseOnExit(std::shared_ptr<tcp::acceptor> a) : acceptor(std::move(a)) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    asio::error_code ec;
    acceptor->close(ec);
  }
  std::shared_ptr<tcp::acceptor> acceptor;
};

// Accepts connections and serves each in a task of its own, so that a slow or idle one holds up
// no other; a failed accept ends the wait with its sentence. The listener is closed when this
// ends.
tavro::rt::Task<void> accept_connections(std::shared_ptr<tcp::acceptor> acceptor, std::string state,
                                         tavro::rt::Sender<Outcome> done) {
  auto executor = co_await asio::this_coro::executor;
  const CloseOnExit closing{acceptor};
  const Decided decided = std::make_shared<std::atomic<bool>>(false);
  OpenConnections connections;
  for (;;) {
    asio::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(kAwaitable, ec));
    rethrow_cancel(ec);
    if (ec) {
      (void)done.try_send(std::unexpected("Callback connection failed: " + ec.message()));
      co_return;
    }
    if (!connections.make_room()) continue;  // every place answers a request: closed here
    auto reading = std::make_shared<std::atomic<bool>>(true);
    auto served = tavro::rt::spawn(
        executor, serve_connection(std::make_shared<tcp::socket>(std::move(socket)), state, decided,
                                   reading, done));
    connections.add(served.abort_handle(), std::move(reading));
  }
}

// Listens until this sign-in's callback has come, for at most `wait`: what it carried, or none
// at the time-out. Either way the listener has stopped and is closed when this returns.
tavro::rt::Task<std::optional<Outcome>> await_callback(std::shared_ptr<tcp::acceptor> acceptor,
                                                       std::string state,
                                                       std::chrono::steady_clock::duration wait) {
  auto executor = co_await asio::this_coro::executor;
  auto [done, outcomes] = tavro::rt::channel<Outcome>(1);
  tavro::rt::JoinSet<void> listener;
  // The listener holds the only senders: should it stop without an outcome, the wait ends.
  listener.spawn(executor,
                 accept_connections(std::move(acceptor), std::move(state), std::move(done)));
  auto received = outcomes.recv();
  auto outcome = co_await tavro::rt::timeout(wait, std::move(received));
  listener.abort_all();
  (void)co_await listener.join_next();
  if (!outcome) co_return std::nullopt;
  if (!*outcome) {
    co_return Outcome(
        std::unexpected(std::string("Callback connection failed: the listener stopped")));
  }
  co_return std::move(**outcome);
}

std::string random_base64url(std::size_t bytes) {
  std::array<unsigned char, 32> buffer{};
  const std::span<unsigned char> random(buffer.data(), bytes);
  tavro::security::random_bytes(random);
  std::string out = base64url(random);
  sodium_memzero(buffer.data(), buffer.size());
  return out;
}

}  // namespace

std::string base64url(std::span<const unsigned char> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool kept =
        tavro::text::is_ascii_alnum(c) || b == '-' || b == '.' || b == '_' || b == '~';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string decode_component(std::string_view raw) {
  std::string spaced(raw);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return tavro::text::utf8_lossy(web::url::percent_decode(spaced));
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url(digest);
}

Pkce make_pkce() {
  Pkce pkce;
  pkce.verifier = random_base64url(32);
  pkce.challenge = pkce_challenge(pkce.verifier);
  return pkce;
}

std::string make_state() {
  return random_base64url(16);
}

std::string consent_url(const GoogleEndpoints& google, std::string_view client_id,
                        std::string_view redirect_uri, std::string_view challenge,
                        std::string_view state) {
  return google.authorize + "?client_id=" + percent_encode(client_id) + "&redirect_uri="
         + percent_encode(redirect_uri) + "&response_type=code&scope=" + percent_encode(kGscScope)
         + "&code_challenge=" + percent_encode(challenge) + "&code_challenge_method=S256&state="
         + percent_encode(state) + "&access_type=offline&prompt=consent";
}

std::map<std::string, std::string> query_pairs(std::string_view target) {
  std::map<std::string, std::string> pairs;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return pairs;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('?'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.insert_or_assign(decode_component(name), decode_component(value));
  }
  return pairs;
}

std::optional<Outcome> callback_outcome(std::string_view target, std::string_view state) {
  const auto pairs = query_pairs(target);
  const auto sent = pairs.find("state");
  if (sent == pairs.end() || !tavro::security::tokens_equal(sent->second, state)) {
    return std::nullopt;
  }
  if (const auto error = pairs.find("error"); error != pairs.end()) {
    return std::unexpected(
        tavro::secrets::without_secrets("Google denied the request: " + error->second));
  }
  const auto code = pairs.find("code");
  if (code == pairs.end()) {
    return std::unexpected(std::string("Callback carried no authorization code."));
  }
  return code->second;
}

bool head_complete(std::string_view received) {
  return received.find("\r\n\r\n") != std::string_view::npos
         || received.find("\n\n") != std::string_view::npos;
}

std::optional<std::string_view> request_target(std::string_view received) {
  const std::size_t end = received.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view first_line = received.substr(0, end);
  (void)tavro::text::next_word(first_line);  // the method
  return tavro::text::next_word(first_line);
}

std::string listener_reply(std::string_view status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, body.size(), body);
}

tavro::rt::Task<std::expected<void, std::string>> sign_in(Services services,
                                                          GscConnection connection) {
  if (!configured(connection)) co_return std::unexpected(std::string(kNotConfigured));
  const std::string client_id(tavro::text::trim_unicode(connection.client_id));
  const std::string client_secret(tavro::text::trim_unicode(connection.client_secret));
  const Pkce pkce = make_pkce();

  auto executor = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  asio::error_code ec;
  acceptor->open(tcp::v4(), ec);
  if (!ec) acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return std::unexpected("Could not open a local callback port: " + ec.message());
  const tcp::endpoint bound = acceptor->local_endpoint(ec);
  if (ec) co_return std::unexpected(ec.message());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(bound.port());
  const std::string state = make_state();

  auto open = [opener = services.open_browser,
               url = consent_url(services.google, client_id, redirect_uri, pkce.challenge, state)] {
    return opener(url);
  };
  auto opened = co_await tavro::rt::blocking(std::move(open));
  if (!opened) {
    co_return std::unexpected("Could not open the browser for Google sign-in: " + opened.error());
  }
  auto waited = co_await await_callback(acceptor, state, services.sign_in_wait);
  if (!waited) co_return std::unexpected(std::string("Timed out waiting for Google sign-in."));
  if (!*waited) co_return std::unexpected(std::move(waited->error()));

  FormPairs pairs = {{"client_id", client_id},
                     {"client_secret", client_secret},
                     {"code", std::move(**waited)},
                     {"code_verifier", pkce.verifier},
                     {"grant_type", "authorization_code"},
                     {"redirect_uri", redirect_uri}};
  auto reply = co_await token_request(services.google, std::move(pairs));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto refresh = reply->find("refresh_token");
  if (refresh == reply->end() || !refresh->is_string()
      || refresh->get_ref<const std::string&>().empty()) {
    co_return std::unexpected(std::string(
        "Google returned no refresh token. Remove the app from your Google account's third-party "
        "access and connect again."));
  }
  if (auto stored = services.keychain.put(connection.key, refresh->get_ref<const std::string&>());
      !stored) {
    co_return std::unexpected(
        "Connected to Google, but the refresh token could not be saved (" + stored.error()
        + "). You would have to reconnect on every launch, so the connection was not kept.");
  }
  cache_access_token(connection.key, *reply);
  co_return std::expected<void, std::string>{};
}

}  // namespace tavro_mox::search_console
