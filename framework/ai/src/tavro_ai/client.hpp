#pragma once

// The AI client: one `Ai` per configuration, shared by every service that talks to AI
// providers. It holds the transport, credentials and base-URL overrides per provider, default
// models, the response cache, the token budget, the per-minute request limit and the retry
// settings, and optionally a scripted fake that answers in place of every provider.
//
//   Ai ai = Ai::builder()
//               .transport(http_transport)
//               .credential(Provider::Anthropic, Credential::key(settings.ai_api_key))
//               .text_model_for(Provider::Anthropic, "claude-sonnet-5-5")
//               .cache(true)
//               .build();
//
// Copies of an Ai share everything: the used-token counter, the request window, the cache and
// the fake, so every holder spends one budget and keeps one limit. Keys reach the client only
// through the builder; the library reads no environment variable and logs no key.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/clock.hpp"
#include "tavro_ai/error.hpp"
#include "tavro_ai/fake.hpp"
#include "tavro_ai/provider.hpp"
#include "tavro_ai/transport.hpp"

namespace tavro_ai {

// The instants at which requests were admitted during the last minute, oldest first, behind a
// mutex held only while the queue is pruned, counted and appended to (never while waiting).
class RequestWindow {
 public:
  static constexpr std::chrono::seconds kSpan{60};

  // Drops instants more than a minute older than `now` (one exactly a minute old stays). With
  // fewer than `limit` left, records `now` and gives nothing: admitted. Else gives how long to
  // wait before the oldest drops out.
  [[nodiscard]] std::optional<Clock::Duration> try_admit(Clock::Instant now, std::uint32_t limit);

  // The number of instants held, or none when another caller holds the lock at this moment
  // (never blocks).
  [[nodiscard]] std::optional<std::size_t> peek() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Clock::Instant> admitted_;
};

class Ai;

class AiBuilder {
 public:
  AiBuilder() = default;

  AiBuilder& transport(std::shared_ptr<transport::Transport> transport);
  AiBuilder& clock(std::shared_ptr<const Clock> clock);
  // Input plus output tokens that chats on the client may spend.
  AiBuilder& token_budget(std::uint64_t tokens);
  AiBuilder& transcription_model(std::string model);
  // The chat model of every provider without a model of its own.
  AiBuilder& text_model(std::string model);
  AiBuilder& text_model_for(Provider provider, std::string model);
  // The overall time-out of every request.
  AiBuilder& timeout(std::chrono::milliseconds timeout);
  // The first retry delay; it doubles with every retry, up to 8 s.
  AiBuilder& retry_base(Clock::Duration base);
  // Retries after the first attempt of a request.
  AiBuilder& retries(std::uint32_t retries);
  // At most this many requests start in any 60 seconds; 0 is no limit.
  AiBuilder& requests_per_minute(std::uint32_t limit);
  // Whether replies of tool-less chats are cached, and for how long (none: for ever).
  AiBuilder& cache(bool on);
  AiBuilder& cache_ttl(Clock::Duration ttl);
  AiBuilder& credential(Provider provider, Credential credential);
  AiBuilder& key(Provider provider, std::string key) {
    return credential(provider, Credential::key(std::move(key)));
  }
  AiBuilder& base_url(Provider provider, std::string url);
  AiBuilder& fake(AiFake fake);
  AiBuilder& default_provider(Provider provider);

  [[nodiscard]] Ai build() const;

 private:
  friend class Ai;
  std::shared_ptr<transport::Transport> transport_;
  std::shared_ptr<const Clock> clock_;
  std::optional<std::uint64_t> token_budget_;
  std::string transcription_model_ = "whisper-1";
  std::optional<std::string> text_model_;
  std::map<Provider, std::string> text_models_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(120)};
  Clock::Duration retry_base_ = std::chrono::milliseconds(500);
  std::optional<Clock::Duration> cache_ttl_;
  std::map<Provider, Credential> credentials_;
  std::map<Provider, std::string> base_urls_;
  std::optional<AiFake> fake_;
  std::uint32_t retries_ = 2;
  std::uint32_t requests_per_minute_ = 0;
  bool cache_ = false;
  Provider default_provider_ = Provider::Anthropic;
};

class Ai {
 public:
  [[nodiscard]] static AiBuilder builder() { return AiBuilder(); }

  // The credential header of one request to `provider` (a token source is asked now).
  [[nodiscard]] Result<Auth> auth(Provider provider) const;
  // The base-URL override, else the vendor's default (empty for a compatible server).
  [[nodiscard]] std::string_view base_url(Provider provider) const;
  // The base URL without trailing "/", then the provider's chat path.
  [[nodiscard]] Result<std::string> chat_url(Provider provider) const;
  // The chat model when a chat names none.
  [[nodiscard]] Result<std::string> model_for(Provider provider) const;

  [[nodiscard]] std::optional<std::string> cache_get(std::uint64_t key) const;
  void cache_put(std::uint64_t key, std::string text) const;
  [[nodiscard]] bool has_cache() const;

  [[nodiscard]] Provider default_provider() const;
  [[nodiscard]] std::optional<std::uint64_t> token_budget() const;
  [[nodiscard]] std::uint64_t used_tokens() const;
  void add_used_tokens(std::uint64_t tokens) const;
  [[nodiscard]] const std::optional<AiFake>& fake() const;
  [[nodiscard]] const std::string& transcription_model() const;
  [[nodiscard]] std::chrono::milliseconds timeout() const;
  [[nodiscard]] std::uint32_t retries() const;
  [[nodiscard]] Clock::Duration retry_base() const;
  [[nodiscard]] std::uint32_t requests_per_minute() const;
  [[nodiscard]] RequestWindow& window() const;
  [[nodiscard]] const std::shared_ptr<const Clock>& clock() const;
  [[nodiscard]] const std::shared_ptr<transport::Transport>& transport() const;

 private:
  friend class AiBuilder;
  struct Shared;
  explicit Ai(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}
  std::shared_ptr<Shared> s_;
};

namespace client {

// Whether a status is worth another attempt: 408, 429, 500, 502, 503, 504, 529.
[[nodiscard]] bool transient_status(std::uint16_t status);

// The wait before retry number `attempt` + 1: base × 2^attempt, at most 8 s.
[[nodiscard]] Clock::Duration backoff(Clock::Duration base, std::uint32_t attempt);

// Sends one prepared request of an adapter and gives the provider's response with its body
// unread. Holds the client's per-minute limit (a request waits for a free place, never fails
// for it, and counts once however often it is retried), and retries transient statuses and
// transient send failures with the doubling back-off. Any other status comes back unchanged:
// the adapter judges it. A request whose body streams is sent exactly once.
rt::Task<Result<transport::Response>> send_with_retry(Ai ai, transport::Request request);

}  // namespace client
}  // namespace tavro_ai
