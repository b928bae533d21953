/*
 * Turns builder settings into one shared block of state and sends requests against it. AiBuilder
 * collects the settings, build() copies them into a Shared, and copies of the resulting Ai point
 * to that same block. auth(), chat_url() and model_for() derive the parts of a request from it;
 * send_with_retry() then waits for a place in the request window, sends, and repeats transient
 * failures with growing waits. The settings stay as build() left them, so they are read without a
 * lock; the token counter is atomic, and the window and the cache are each guarded by a mutex of
 * their own.
 */
#include "tavro_ai/client.hpp"

#include <fmt/format.h>

#include <limits>

#include "tavro/log.hpp"

namespace tavro_ai {

// The fields down to default_provider are written by build() alone, before another holder can
// exist; the rest change while the client runs. A new setting needs its own line in build(), or
// the builder's value never arrives here.
struct Ai::Shared {
  std::shared_ptr<transport::Transport> transport;
  std::shared_ptr<const Clock> clock;
  std::optional<std::uint64_t> token_budget;
  std::string transcription_model;
  std::optional<std::string> text_model;
  std::map<Provider, std::string> text_models;
  std::chrono::milliseconds timeout;
  Clock::Duration retry_base;
  std::optional<Clock::Duration> cache_ttl;
  std::map<Provider, Credential> credentials;
  std::map<Provider, std::string> base_urls;
  std::optional<AiFake> fake;
  std::uint32_t retries;
  std::uint32_t requests_per_minute;
  bool cache_on;
  Provider default_provider;

  std::atomic<std::uint64_t> used_tokens{0};
  mutable RequestWindow window;
  struct Cached {
    std::string text;
    Clock::Instant stored;
  };
  mutable std::mutex cache_mutex;
  std::unordered_map<std::uint64_t, Cached> cache;
};

// ---- request window ------------------------------------------------------------------------

std::optional<Clock::Duration> RequestWindow::try_admit(Clock::Instant now, std::uint32_t limit) {
  // The limit must be at least 1, which admit() ensures: with 0 the queue could be empty at the
  // final front(). Example with limit 2 and instants at 0 s and 10 s: a call at 30 s gets a wait
  // of 30 s plus one tick, after which the first instant is pruned and a place is free.
  std::lock_guard lock(mutex_);
  while (!admitted_.empty() && admitted_.front() < now - kSpan) admitted_.pop_front();
  if (admitted_.size() < limit) {
    admitted_.push_back(now);
    return std::nullopt;
  }
  // The oldest stays while it is at most a minute old: wait until it is past that, one clock
  // tick beyond the minute (so a clock that stands still between the checks cannot spin).
  return admitted_.front() + kSpan + Clock::Duration(1) - now;
}

std::optional<std::size_t> RequestWindow::peek() const {
  // A failed try_lock gives up at once, so a reader of the count cannot hold up a request being
  // admitted.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return admitted_.size();
}

// ---- builder --------------------------------------------------------------------------------

AiBuilder& AiBuilder::transport(std::shared_ptr<transport::Transport> t) {
  transport_ = std::move(t);
  return *this;
}
AiBuilder& AiBuilder::clock(std::shared_ptr<const Clock> c) {
  clock_ = std::move(c);
  return *this;
}
AiBuilder& AiBuilder::token_budget(std::uint64_t tokens) {
  token_budget_ = tokens;
  return *this;
}
AiBuilder& AiBuilder::transcription_model(std::string model) {
  transcription_model_ = std::move(model);
  return *this;
}
AiBuilder& AiBuilder::text_model(std::string model) {
  text_model_ = std::move(model);
  return *this;
}
AiBuilder& AiBuilder::text_model_for(Provider provider, std::string model) {
  text_models_[provider] = std::move(model);
  return *this;
}
AiBuilder& AiBuilder::timeout(std::chrono::milliseconds t) {
  timeout_ = t;
  return *this;
}
AiBuilder& AiBuilder::retry_base(Clock::Duration base) {
  retry_base_ = base;
  return *this;
}
AiBuilder& AiBuilder::retries(std::uint32_t n) {
  retries_ = n;
  return *this;
}
AiBuilder& AiBuilder::requests_per_minute(std::uint32_t limit) {
  requests_per_minute_ = limit;
  return *this;
}
AiBuilder& AiBuilder::cache(bool on) {
  cache_ = on;
  return *this;
}
AiBuilder& AiBuilder::cache_ttl(Clock::Duration ttl) {
  cache_ttl_ = ttl;
  return *this;
}
AiBuilder& AiBuilder::credential(Provider provider, Credential c) {
  credentials_.insert_or_assign(provider, std::move(c));
  return *this;
}
AiBuilder& AiBuilder::base_url(Provider provider, std::string url) {
  base_urls_[provider] = std::move(url);
  return *this;
}
AiBuilder& AiBuilder::fake(AiFake f) {
  fake_ = std::move(f);
  return *this;
}
AiBuilder& AiBuilder::default_provider(Provider provider) {
  default_provider_ = provider;
  return *this;
}

// Copies instead of moving, so the builder stays usable. A second build() gives a client with its
// own counter, window and cache, though a transport or clock set on the builder is the same object
// in both.
Ai AiBuilder::build() const {
  auto s = std::make_shared<Ai::Shared>();
  s->transport = transport_ ? transport_ : transport::unconfigured();
  s->clock = clock_ ? clock_ : system_clock();
  s->token_budget = token_budget_;
  s->transcription_model = transcription_model_;
  s->text_model = text_model_;
  s->text_models = text_models_;
  s->timeout = timeout_;
  s->retry_base = retry_base_;
  s->cache_ttl = cache_ttl_;
  s->credentials = credentials_;
  s->base_urls = base_urls_;
  s->fake = fake_;
  s->retries = retries_;
  s->requests_per_minute = requests_per_minute_;
  s->cache_on = cache_;
  s->default_provider = default_provider_;
  return Ai(std::move(s));
}

// ---- the client -----------------------------------------------------------------------------

namespace {

// A header value may hold visible characters, spaces and tabs; any other control byte is
// refused (a line feed would split the request).
bool valid_header_value(std::string_view value) {
  for (const char ch : value) {
    // Where char is signed, bytes from 128 up would be negative and fail the test below 32; as
    // unsigned values they pass, so non-ASCII text is accepted.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

}  // namespace

Result<Auth> Ai::auth(Provider provider) const {
  const auto it = s_->credentials.find(provider);
  if (it == s_->credentials.end()) {
    // A provider that needs no credential gets an empty Auth instead of an error; a credential set
    // for it anyway is still used below.
    if (!needs_credential(provider)) return Auth();
    return std::unexpected(Error::missing_key(std::string(key_variable(provider))));
  }
  std::string header;
  std::string value;
  std::string secret;
  if (const auto* token = std::get_if<Credential::Token>(&it->second.value)) {
    // The source is asked on every call and its answer isn't kept, so a renewed token is picked up
    // by the next auth(). A missing source counts as not signed in, like a source that gives
    // nothing.
    auto current = token->source ? token->source() : std::nullopt;
    if (!current) return std::unexpected(Error::not_signed_in(std::string(name(provider))));
    secret = std::move(*current);
    header = "authorization";
    value = "Bearer " + secret;
  } else {
    secret = std::get<Credential::Key>(it->second.value).key;
    switch (key_header(provider)) {
      case KeyHeader::x_api_key:
        header = "x-api-key";
        value = secret;
        break;
      case KeyHeader::bearer:
        header = "authorization";
        value = "Bearer " + secret;
        break;
    }
  }
  // Checked after both branches, so keys and tokens meet the same rule. The error names the
  // provider and leaves the value out.
  if (!valid_header_value(value)) {
    return std::unexpected(
        Error::http(fmt::format("{} credential isn't a valid header", name(provider))));
  }
  // The bare secret travels beside the header value because the two differ for bearer headers,
  // where the value starts with "Bearer ".
  return Auth(std::move(header), std::move(value), std::move(secret));
}

// An override's view points into the shared map, so it must not outlive the last copy of this Ai.
std::string_view Ai::base_url(Provider provider) const {
  const auto it = s_->base_urls.find(provider);
  if (it != s_->base_urls.end()) return it->second;
  return default_base_url(provider);
}

Result<std::string> Ai::chat_url(Provider provider) const {
  std::string_view base = base_url(provider);
  while (base.ends_with('/')) base.remove_suffix(1);
  // Tested after the trimming, so an override of just "/" also counts as not configured.
  if (base.empty()) {
    return std::unexpected(
        Error::not_configured(fmt::format("a base URL for {} (Ai::builder().base_url or {})",
                                          name(provider), base_url_variable(provider))));
  }
  return fmt::format("{}{}", base, chat_path(provider));
}

// The most specific setting wins: the provider's own model, then the general text model, then the
// built-in default. With text_model("a") and text_model_for(p, "b"), p gets "b" and the others get
// "a", even those that have a default.
Result<std::string> Ai::model_for(Provider provider) const {
  if (const auto it = s_->text_models.find(provider); it != s_->text_models.end()) {
    return it->second;
  }
  if (s_->text_model) return *s_->text_model;
  if (const std::string_view model = default_model(provider); !model.empty()) {
    return std::string(model);
  }
  return std::unexpected(Error::not_configured(fmt::format(
      "a model for {} (.model(…) or Ai::builder().text_model_for(…))", name(provider))));
}

std::optional<std::string> Ai::cache_get(std::uint64_t key) const {
  if (!s_->cache_on) return std::nullopt;
  const auto now = s_->clock->now();
  std::lock_guard lock(s_->cache_mutex);
  const auto it = s_->cache.find(key);
  if (it == s_->cache.end()) return std::nullopt;
  if (s_->cache_ttl) {
    // The clock is read before the lock is taken, so another thread may have stored this entry at
    // a later instant; its age then counts as zero.
    const auto age = now > it->second.stored ? now - it->second.stored : Clock::Duration::zero();
    // An entry exactly as old as the limit is still served; an older one is dropped here, on
    // lookup.
    if (age > *s_->cache_ttl) {
      s_->cache.erase(it);
      return std::nullopt;
    }
  }
  return it->second.text;
}

void Ai::cache_put(std::uint64_t key, std::string text) const {
  if (!s_->cache_on) return;
  const auto now = s_->clock->now();
  std::lock_guard lock(s_->cache_mutex);
  // Replacing an entry also renews its stored instant, so its time-to-live starts again.
  s_->cache.insert_or_assign(key, Shared::Cached{std::move(text), now});
}

bool Ai::has_cache() const {
  return s_->cache_on;
}
Provider Ai::default_provider() const {
  return s_->default_provider;
}
std::optional<std::uint64_t> Ai::token_budget() const {
  return s_->token_budget;
}
std::uint64_t Ai::used_tokens() const {
  return s_->used_tokens.load(std::memory_order_relaxed);
}
void Ai::add_used_tokens(std::uint64_t tokens) const {
  // Relaxed order is enough: concurrent additions aren't lost, and no other data is published
  // through the counter.
  s_->used_tokens.fetch_add(tokens, std::memory_order_relaxed);
}
const std::optional<AiFake>& Ai::fake() const {
  return s_->fake;
}
const std::string& Ai::transcription_model() const {
  return s_->transcription_model;
}
std::chrono::milliseconds Ai::timeout() const {
  return s_->timeout;
}
std::uint32_t Ai::retries() const {
  return s_->retries;
}
Clock::Duration Ai::retry_base() const {
  return s_->retry_base;
}
std::uint32_t Ai::requests_per_minute() const {
  return s_->requests_per_minute;
}
RequestWindow& Ai::window() const {
  return s_->window;
}
const std::shared_ptr<const Clock>& Ai::clock() const {
  return s_->clock;
}
const std::shared_ptr<transport::Transport>& Ai::transport() const {
  return s_->transport;
}

// ---- sending ---------------------------------------------------------------------------------

namespace client {

bool transient_status(std::uint16_t status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
    case 529:
      return true;
    default:
      return false;
  }
}

Clock::Duration backoff(Clock::Duration base, std::uint32_t attempt) {
  constexpr Clock::Duration kCap = std::chrono::seconds(8);
  // Besides switching the wait off, this guarantees a positive count for the unsigned cast below.
  if (base <= Clock::Duration::zero()) return Clock::Duration::zero();
  // The exponent stops at 31 because shifting a 64-bit value by 64 or more is undefined.
  const std::uint64_t multiplier =
      attempt <= 31 ? std::uint64_t{1} << attempt : std::uint64_t{0xFFFFFFFF};
  const auto ticks = static_cast<std::uint64_t>(base.count());
  // Dividing the cap, instead of multiplying first, keeps the product from overflowing. A base of
  // 500 ms gives 500 ms, 1 s, 2 s, 4 s and 8 s for attempts 0 to 4, and 8 s from then on.
  if (ticks > static_cast<std::uint64_t>(kCap.count()) / multiplier) return kCap;
  return std::min(kCap, Clock::Duration(static_cast<Clock::Duration::rep>(ticks * multiplier)));
}

namespace {

constexpr std::string_view kLogTarget = "tavro_ai::client";

// Waits for a place in the client's per-minute window; the window's lock is taken only inside
// try_admit, never across the sleep.
rt::Task<void> admit(Ai ai) {
  const std::uint32_t limit = ai.requests_per_minute();
  if (limit == 0) co_return;
  // A wait reserves nothing: another request may take the freed place first, so the window is
  // asked again after every sleep.
  while (true) {
    const auto wait = ai.window().try_admit(ai.clock()->now(), limit);
    if (!wait) co_return;
    co_await ai.clock()->sleep(*wait);
  }
}

void log_retry(std::string_view cause, Clock::Duration wait, std::uint32_t retry,
               std::uint32_t retries) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  tavro::log::log(tavro::log::Level::debug, kLogTarget,
                  fmt::format("{}; retry {} of {} in {} ms", cause, retry, retries, ms));
}

}  // namespace

rt::Task<Result<transport::Response>> send_with_retry(Ai ai, transport::Request request) {
  // Stands before the loop, so retries take no further place in the window.
  co_await admit(ai);
  request.timeout = ai.timeout();
  // The reference stays valid across the suspensions because the coroutine holds its own copy of
  // `ai`.
  const auto& transport = ai.transport();
  if (!std::holds_alternative<std::string>(request.body)) {
    // A streamed body can be produced once: one attempt, whatever its outcome.
    auto once = co_await transport->send(std::move(request));
    if (!once) co_return std::unexpected(Error::http(std::move(once.error().text)));
    co_return std::move(*once);
  }
  const std::uint32_t retries = ai.retries();
  // Attempts count from 0, so 2 retries allow three sends: attempts 0 and 1 may go on to a wait,
  // attempt 2 returns whatever it got.
  for (std::uint32_t attempt = 0;; ++attempt) {
    // Declared outside the block because the log line needs it after the outcome is destroyed.
    std::string cause;
    {
      // Sending consumes a request, so a duplicate goes out and the original stays for the next
      // attempt. The body is a string on this path, which is what makes it repeatable.
      auto copy = request.duplicate();
      auto outcome = co_await transport->send(std::move(*copy));
      if (outcome) {
        // When the retries run out, a transient status is still returned as a response, not as an
        // error, so the caller sees the provider's last answer.
        if (!transient_status(outcome->status) || attempt >= retries) {
          co_return std::move(*outcome);
        }
        cause = fmt::format("status {}", outcome->status);
      } else {
        if (!outcome.error().transient() || attempt >= retries) {
          co_return std::unexpected(Error::http(std::move(outcome.error().text)));
        }
        cause = "the request failed to send";
      }
      // The transient response goes unread here, before the wait.
    }
    const auto wait = backoff(ai.retry_base(), attempt);
    log_retry(cause, wait, attempt + 1, retries);
    co_await ai.clock()->sleep(wait);
  }
}

}  // namespace client
}  // namespace tavro_ai
