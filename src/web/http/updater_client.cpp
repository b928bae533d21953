/*
 * Adapts the application's shared HTTP client to the interface the self-updater downloads through.
 * A get sends one request and turns the answer into a reply holding the status, the announced
 * length and a body object. That body owns the response, so the transfer goes on piece by piece as
 * the updater asks for chunks. Failures on either step come back as the client's error text.
 */
#include "web/http/updater_client.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "web/http/client.hpp"

namespace tavro_mox::web::http {
namespace {

namespace up = tavro::updater::http;

// A download of the largest archive takes long on a slow line; the request's limit is the
// whole transfer's.
constexpr std::chrono::hours kTransferLimit{2};

class GuardedUpdaterBody final : public up::Body {
 public:
  explicit GuardedUpdaterBody(Response response) : response_(std::move(response)) {}

  tavro::rt::Task<std::expected<std::optional<std::string>, std::string>> chunk() override {
    auto piece = co_await response_.chunk();
    if (!piece) co_return std::unexpected(piece.error().text());
    // An empty optional passes through unchanged, so the caller can tell it from an error.
    co_return std::move(*piece);
  }

 private:
  Response response_;
};

class GuardedUpdaterClient final : public up::Client {
 public:
  // The limit is one byte above `max_bytes`: 100 gives 101. Clamping to the largest size minus one
  // first keeps the addition from wrapping to 0.
  explicit GuardedUpdaterClient(std::uint64_t max_bytes)
      : body_limit_(static_cast<std::size_t>(
          std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() - 1) + 1)) {}

  tavro::rt::Task<std::expected<up::Reply, std::string>> get(std::string url) override {
    Request request = shared_client().get(std::move(url));
    request.without_decoding();
    request.body_limit(body_limit_);
    request.timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kTransferLimit));
    auto response = co_await request.send();
    if (!response) co_return std::unexpected(response.error().text());
    up::Reply reply;
    reply.status = response->status();
    if (auto length = response->header("content-length"))
      reply.content_length = std::string(*length);
    // Moving the response comes last, because the status and the length are read from it above.
    reply.body = std::make_unique<GuardedUpdaterBody>(std::move(*response));
    co_return reply;
  }

 private:
  std::size_t body_limit_;
};

}  // namespace

std::shared_ptr<tavro::updater::http::Client> updater_client(std::uint64_t max_bytes) {
  return std::make_shared<GuardedUpdaterClient>(max_bytes);
}

}  // namespace tavro_mox::web::http
