#pragma once

// The AI providers the client speaks to, how each authenticates, and the credential header of
// one request.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavro_ai/transport.hpp"

namespace tavro_ai {

enum class Provider : std::uint8_t {
  Anthropic,
  OpenAi,
  Gemini,
  Groq,
  Mistral,
  DeepSeek,
  Xai,
  OpenRouter,
  Ollama,
  Compatible,
};

inline constexpr std::array kProviders = {
    Provider::Anthropic, Provider::OpenAi,     Provider::Gemini, Provider::Groq,
    Provider::Mistral,   Provider::DeepSeek,   Provider::Xai,    Provider::OpenRouter,
    Provider::Ollama,    Provider::Compatible,
};

// "anthropic", "openai", …: the name every message and the cache key use.
[[nodiscard]] std::string_view name(Provider provider);
// The environment variable a message names for the provider's key ("OPENAI_API_KEY"); empty for
// the providers that need none (Ollama, a compatible server). The library reads no variable.
[[nodiscard]] std::string_view key_variable(Provider provider);
// The variable a message names for the provider's base URL ("OPENAI_BASE_URL").
[[nodiscard]] std::string_view base_url_variable(Provider provider);
// The vendor's documented API base; empty for a compatible server, which must be configured.
[[nodiscard]] std::string_view default_base_url(Provider provider);
// Whether a request to the provider needs a credential.
[[nodiscard]] bool needs_credential(Provider provider);

// A sign-in token source: called for every request (so a refreshed token is picked up without
// rebuilding the client), from any thread; nothing means "not signed in".
using TokenSource = std::function<std::optional<std::string>()>;

// How a provider authenticates: an API key, or a shared sign-in token source.
struct Credential {
  struct Key {
    std::string key;
  };
  struct Token {
    TokenSource source;
  };
  std::variant<Key, Token> value;

  static Credential key(std::string key) { return {Key{std::move(key)}}; }
  static Credential token(TokenSource source) { return {Token{std::move(source)}}; }
};

// The credential header of one request, or none.
class Auth {
 public:
  Auth() = default;
  Auth(std::string header, std::string value, std::string secret)
      : header_(transport::Header{std::move(header), std::move(value), true}),
        secret_(std::move(secret)) {}

  [[nodiscard]] const std::optional<transport::Header>& header() const { return header_; }
  // The key or token itself, for hiding it from texts that quote a provider's answer.
  [[nodiscard]] const std::string& secret() const { return secret_; }

  // Adds the header to the request; an empty Auth leaves it as it is.
  transport::Request apply(transport::Request request) &&;

 private:
  std::optional<transport::Header> header_;
  std::string secret_;
};

}  // namespace tavro_ai
