#pragma once

// The AI providers the client speaks to, how each authenticates, and the credential header of
// one request. Each provider's facts are one row of a table in provider.cpp: its name, its key
// and base-URL variables, its documented base URL, how its key is sent, the path of its chats,
// its default model and the wire format its chats speak.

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

// How a request carries a provider's key.
enum class KeyHeader : std::uint8_t {
  bearer,     // "authorization: Bearer <key>"
  x_api_key,  // "x-api-key: <key>"
};

// The wire format of a provider's chats.
enum class Wire : std::uint8_t {
  completions,  // chat completions
  messages,     // Anthropic's Messages
  responses,    // chat completions, and OpenAI's Responses for a chat with provider tools
};

// "anthropic", "openai", …: the name every message and the cache key use.
[[nodiscard]] std::string_view name(Provider provider);
// The provider a name stands for (exact bytes); none for any other text.
[[nodiscard]] std::optional<Provider> provider_named(std::string_view name);
// The environment variable a message names for the provider's key ("OPENAI_API_KEY"); empty for
// the providers that need none (Ollama, a compatible server). The library reads no variable.
[[nodiscard]] std::string_view key_variable(Provider provider);
// The variable a message names for the provider's base URL ("OPENAI_BASE_URL").
[[nodiscard]] std::string_view base_url_variable(Provider provider);
// The vendor's documented API base; empty for a compatible server, which must be configured.
[[nodiscard]] std::string_view default_base_url(Provider provider);
// Whether a request to the provider needs a credential: every provider with a key variable.
[[nodiscard]] bool needs_credential(Provider provider);
// How its key is sent (a sign-in token always goes as a bearer token).
[[nodiscard]] KeyHeader key_header(Provider provider);
// The path of its chats after the base URL ("/chat/completions").
[[nodiscard]] std::string_view chat_path(Provider provider);
// The model its chats use when the client is given none; empty for the providers without one.
[[nodiscard]] std::string_view default_model(Provider provider);
// The wire format of its chats.
[[nodiscard]] Wire wire(Provider provider);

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
