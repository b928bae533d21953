#pragma once

// The user's confirmation of a tool that may change things. Over a connection the server asks
// the client by elicitation and waits; a per-request client gets an input-required answer with a
// signed token and repeats the call with the user's answer. Tokens carry their own state (tool,
// client, argument digest, expiry, nonce) under an HMAC of a key that never leaves the process;
// each is accepted at most once.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavro::mcp {

using Json = nlohmann::json;

// "{client} wants to run `{tool}`.", the first line of the description and the arguments.
[[nodiscard]] std::string confirmation_message(std::string_view client, std::string_view tool,
                                               std::string_view description, const Json& arguments);
// The parameters of "elicitation/create": the text and an empty form.
[[nodiscard]] Json elicitation(std::string message, bool form);
// Whether declared client capabilities allow a form elicitation.
[[nodiscard]] bool can_elicit(const Json* capabilities);
// SHA-256 of the arguments' canonical compact text, in lower-case hex.
[[nodiscard]] std::string argument_digest(const Json& arguments);

class Confirmations {
 public:
  enum class Answer { confirmed, declined, no_answer };

  // `key`: the secret of the tokens; `now_ms`: the wall clock in ms since the epoch (tests).
  explicit Confirmations(std::string key, std::uint64_t (*now_ms)() = nullptr);

  [[nodiscard]] std::string issue(std::string_view tool, const Json& arguments,
                                  std::string_view client) const;
  // The user's answer to a token: confirmed only for an "accept" of a valid token of this very
  // call that was never accepted before.
  [[nodiscard]] Answer answer(const Json* request_state, const Json* input_responses,
                              std::string_view tool, const Json& arguments,
                              std::string_view client);

 private:
  [[nodiscard]] std::uint64_t now() const;
  bool consume(const std::string& nonce, std::uint64_t expiry);

  std::string key_;
  std::uint64_t (*now_ms_)();
  std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> used_;
};

}  // namespace tavro::mcp
