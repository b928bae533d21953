#pragma once

// What the three provider adapters share around one HTTP exchange: building the JSON POST,
// reading a whole reply body, and keeping the credentials of an exchange out of the error
// texts it returns.

#include <string>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/chat.hpp"
#include "tavro_ai/client.hpp"
#include "tavro_ai/error.hpp"
#include "tavro_ai/json.hpp"
#include "tavro_ai/transport.hpp"

namespace tavro_ai::exchange {

// A POST of `body` as compact JSON.
[[nodiscard]] transport::Request json_post(std::string url, const Json& body);

// The whole body; a failure while reading is `Error::Http` with the transport's text.
rt::Task<Result<std::string>> read_body(transport::Response response);

// Whether a status is a success (200–299).
[[nodiscard]] inline bool success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// The credentials one exchange sent. Errors leave an adapter through `hide`, so a provider that
// quotes the key in its answer (an echoing proxy, a verbose compatible server) does not put the
// key into the text the user reads, logs or reports.
class Secrets {
 public:
  // The credential of the next request; remembers its secret.
  [[nodiscard]] Result<Auth> auth(const Ai& ai, Provider provider);
  [[nodiscard]] Error hide(Error error) const { return error.concealing(secrets_); }

 private:
  std::vector<std::string> secrets_;
};

// The final reply of an attempt, or `Error::EmptyResponse` when its text is empty.
[[nodiscard]] Result<Response> final_reply(std::string text, std::uint32_t input_tokens,
                                           std::uint32_t output_tokens, std::uint32_t steps,
                                           std::vector<Citation> citations = {});

// One adapter attempt, given the secrets to remember its credentials in.
using Attempt = rt::Task<Result<Response>> (*)(Ai, ChatRequest, Tools, std::shared_ptr<Secrets>);

// Runs an attempt and hides the credentials it sent from the error it returns.
rt::Task<Result<Response>> hiding_secrets(Attempt attempt, Ai ai, ChatRequest request, Tools tools);

}  // namespace tavro_ai::exchange
