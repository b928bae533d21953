#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tavro_ai {

// The library's error: what every chat, adapter and request of the AI client returns. Each
// variant's display text is fixed; `display()` gives the sentence the user reads.
class Error {
 public:
  enum class Kind : std::uint8_t {
    Http,           // "http error: {}": the transport failed (its own text)
    Api,            // "api error {}: {}": the provider answered with a failure
    MissingKey,     // "missing API key for {} (set its env var)": the key variable's name
    NotSignedIn,    // "no token for {}: not signed in": the provider's name
    Decode,         // "decode error: {}"
    EmptyResponse,  // "empty response from provider"
    ToolFailed,     // "tool `{}` failed: {}"
    MaxSteps,       // "exceeded max steps ({})"
    Unsupported,    // "unsupported: {}"
    Refused,        // "refused: {}"
    NotConfigured,  // "not configured: {}"
    TokenBudget,    // "token budget exceeded"
  };

  static Error http(std::string message) { return {Kind::Http, std::move(message)}; }
  static Error api(std::uint16_t status, std::string message) {
    Error e{Kind::Api, std::move(message)};
    e.number_ = status;
    return e;
  }
  static Error missing_key(std::string key_variable) {
    return {Kind::MissingKey, std::move(key_variable)};
  }
  static Error not_signed_in(std::string provider) {
    return {Kind::NotSignedIn, std::move(provider)};
  }
  static Error decode(std::string message) { return {Kind::Decode, std::move(message)}; }
  static Error empty_response() { return {Kind::EmptyResponse, {}}; }
  static Error tool_failed(std::string tool, std::string message) {
    Error e{Kind::ToolFailed, std::move(message)};
    e.tool_ = std::move(tool);
    return e;
  }
  static Error max_steps(std::uint32_t limit) {
    Error e{Kind::MaxSteps, {}};
    e.number_ = limit;
    return e;
  }
  static Error unsupported(std::string message) { return {Kind::Unsupported, std::move(message)}; }
  static Error refused(std::string message) { return {Kind::Refused, std::move(message)}; }
  static Error not_configured(std::string message) {
    return {Kind::NotConfigured, std::move(message)};
  }
  static Error token_budget() { return {Kind::TokenBudget, {}}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The carried text: the message, the variable or provider name; empty for the variants
  // without one.
  [[nodiscard]] const std::string& message() const { return text_; }
  // `Api`: the HTTP status.
  [[nodiscard]] std::uint16_t status() const { return static_cast<std::uint16_t>(number_); }
  // `MaxSteps`: the step limit.
  [[nodiscard]] std::uint32_t limit() const { return number_; }
  // `ToolFailed`: the tool's name.
  [[nodiscard]] const std::string& tool() const { return tool_; }

  // The sentence the user reads.
  [[nodiscard]] std::string display() const;

  // The same error with every occurrence of each secret in its texts replaced by "•••": error
  // texts that quote a provider's answer must not hand back a credential the provider echoed.
  [[nodiscard]] Error concealing(std::span<const std::string> secrets) const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::string tool_;
  std::uint32_t number_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// The text with every occurrence of each non-empty secret replaced by "•••".
[[nodiscard]] std::string conceal(std::string text, std::span<const std::string> secrets);

}  // namespace tavro_ai

template <>
struct fmt::formatter<tavro_ai::Error> : fmt::formatter<std::string_view> {
  auto format(const tavro_ai::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
