#pragma once

// Loopback stand-ins for the AI providers, speaking their published wire formats, reached
// through the application's guarded HTTP client.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/test_server.hpp"
#include "tavro_ai/client.hpp"
#include "web/http/ai_transport.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::testing {

using Json = tavro_ai::Json;

// A JSON answer of a provider.
inline Reply json(int status, const Json& body) {
  return Reply{.status = status,
               .headers = {{"content-type", "application/json"}},
               .body = tavro_ai::json::compact(body)};
}

// One server per test with every provider's base URL on it; each route plays its replies in
// order (the last one again when they run out).
class Providers {
 public:
  Providers() {
    map_to_loopback("llm.test");
    web::http::stand_in_for_outside_service("http://llm.test/");
  }

  // Scripts the answers of one path.
  void script(const std::string& path, std::vector<Reply> replies) {
    auto queue = std::make_shared<Queue>();
    queue->replies.assign(replies.begin(), replies.end());
    server.route(path, [queue](const Seen&) {
      std::lock_guard lock(queue->mutex);
      Reply next = queue->replies.front();
      if (queue->replies.size() > 1) queue->replies.pop_front();
      return next;
    });
  }

  std::string base() const { return server.url_on("llm.test", ""); }

  // A builder with the guarded transport, the virtual clock and every base URL on the server.
  tavro_ai::AiBuilder builder(std::shared_ptr<const tavro_ai::Clock> clock) const {
    tavro_ai::AiBuilder b = tavro_ai::Ai::builder();
    b.transport(web::http::ai_transport())
        .clock(std::move(clock))
        .timeout(std::chrono::seconds(20));
    for (tavro_ai::Provider p : tavro_ai::kProviders) b.base_url(p, base());
    b.text_model_for(tavro_ai::Provider::Compatible, "local");
    return b;
  }

  // The JSON bodies the server received on a path, in order.
  std::vector<Json> bodies(std::string_view path) const {
    std::vector<Json> out;
    for (const Seen& s : server.requests()) {
      if (s.path == path) out.push_back(tavro_ai::parse_json(s.body).value());
    }
    return out;
  }

  TestServer server;

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<Reply> replies;
  };
};

}  // namespace tavro_mox::testing
