/*
 * Carries the AI library's requests over the shared HTTP client and translates results and errors
 * back into the library's types. `send` returns once the response headers are in; the body is then
 * pulled piece by piece through `GuardedBody`, which owns the client's response.
 */
#include "web/http/ai_transport.hpp"

#include "tavro/text.hpp"
#include "web/http/client.hpp"

namespace tavro_mox::web::http {
namespace {

namespace ai = tavro_ai::transport;

ai::Error::Kind kind_of(const Error& error) {
  switch (error.kind()) {
    case Error::Kind::builder:
      return ai::Error::Kind::Build;
    case Error::Kind::connect:
      return ai::Error::Kind::Connect;
    case Error::Kind::refused:
      return ai::Error::Kind::Refused;
    case Error::Kind::timeout:
      return ai::Error::Kind::Timeout;
    case Error::Kind::redirect:
      return ai::Error::Kind::Redirect;
    case Error::Kind::request:
      return ai::Error::Kind::Send;
    case Error::Kind::body:
      return ai::Error::Kind::Body;
    case Error::Kind::cancelled:
      return ai::Error::Kind::Cancelled;
  }
  // Reached only by a value outside the kinds listed above.
  return ai::Error::Kind::Send;
}

ai::Error converted(const Error& error) {
  return ai::Error{kind_of(error), error.text()};
}

class GuardedBody final : public ai::Body {
 public:
  explicit GuardedBody(Response response) : response_(std::move(response)) {}

  // An empty optional, passed on as it comes, marks the end of the body.
  rt::Task<std::expected<std::optional<std::string>, ai::Error>> next() override {
    auto piece = co_await response_.chunk();
    if (!piece) co_return std::unexpected(converted(piece.error()));
    co_return std::move(*piece);
  }

 private:
  Response response_;
};

class GuardedTransport final : public ai::Transport {
 public:
  rt::Task<std::expected<ai::Response, ai::Error>> send(ai::Request request) override {
    // Any method other than Get goes out as a POST.
    Request out = request.method == ai::Method::Get ? shared_client().get(std::move(request.url))
                                                    : shared_client().post(std::move(request.url));
    std::string content_type;
    for (auto& h : request.headers) {
      // Held back because `body` sets the Content-Type header itself, replacing an earlier one.
      if (tavro::text::ascii_iequals(h.name, "content-type")) {
        content_type = std::move(h.value);
      } else if (h.credential) {
        // Marked so that the client drops it when a redirect leaves the origin, even under a
        // header name it does not know as a credential.
        out.credential(h.name, std::move(h.value));
      } else {
        out.header(h.name, std::move(h.value));
      }
    }
    // The guarded client sends a body it holds whole; a body produced once is gathered first
    // (and still sent once).
    std::string bytes;
    if (auto* whole = std::get_if<std::string>(&request.body)) {
      bytes = std::move(*whole);
    } else {
      auto& once = std::get<ai::OnceBody>(request.body);
      while (auto piece = once()) bytes.append(*piece);
    }
    // `body` adds a Content-Type header even for no bytes, so a plain GET must not call it.
    if (!bytes.empty() || !content_type.empty())
      out.body(std::move(bytes), std::move(content_type));
    // Becomes one deadline for the whole exchange, redirects and body reading included.
    out.timeout(request.timeout);
    // A provider's reply may be as long as the library reads, not the guarded client's cap of
    // page text.
    out.body_limit(ai::kMaxBodyBytes);
    auto response = co_await out.send();
    if (!response) co_return std::unexpected(converted(response.error()));
    ai::Response in;
    // Status and headers are copied first, since the response is moved into the body below.
    in.status = response->status();
    for (const Header& h : response->headers()) in.headers.push_back({h.name, h.value});
    in.body = std::make_unique<GuardedBody>(std::move(*response));
    co_return in;
  }
};

}  // namespace

std::shared_ptr<tavro_ai::transport::Transport> ai_transport() {
  // Created on the first call and shared safely across threads, as the transport has no fields of
  // its own.
  static const auto transport = std::make_shared<GuardedTransport>();
  return transport;
}

}  // namespace tavro_mox::web::http
