/*
 * Builds the request and reads the reply of a provider call, and hides credentials in the error of
 * a failed attempt. hiding_secrets creates one Secrets object and shares it with the attempt,
 * which registers a credential by fetching it through Secrets::auth. One obtained another way
 * would not be hidden.
 */
#include "tavro_ai/exchange.hpp"

#include <algorithm>

namespace tavro_ai::exchange {

transport::Request json_post(std::string url, const Json& body) {
  transport::Request request;
  request.method = transport::Method::Post;
  request.url = std::move(url);
  request.header("content-type", "application/json");
  request.body = json::compact(body);
  return request;
}

rt::Task<Result<std::string>> read_body(transport::Response response) {
  auto body = co_await transport::read_all(std::move(response));
  if (!body) co_return std::unexpected(Error::http(std::move(body.error().text)));
  co_return std::move(*body);
}

Result<Auth> Secrets::auth(const Ai& ai, Provider provider) {
  auto auth = ai.auth(provider);
  // The adapter's post asks again before each request, so a key reused over three tool steps is
  // stored once. A failed lookup or an empty secret stores nothing.
  if (auth && !auth->secret().empty()
      && std::find(secrets_.begin(), secrets_.end(), auth->secret()) == secrets_.end()) {
    secrets_.push_back(auth->secret());
  }
  return auth;
}

Result<Response> final_reply(std::string text, std::uint32_t input_tokens,
                             std::uint32_t output_tokens, std::uint32_t steps,
                             std::vector<Citation> citations) {
  // Only zero length counts as empty; a single space passes.
  if (text.empty()) return std::unexpected(Error::empty_response());
  Response out;
  out.text = std::move(text);
  out.input_tokens = input_tokens;
  out.output_tokens = output_tokens;
  out.steps = steps;
  return std::move(out).citing(std::move(citations));
}

rt::Task<Result<Response>> hiding_secrets(Attempt attempt, Ai ai, ChatRequest request,
                                          Tools tools) {
  auto secrets = std::make_shared<Secrets>();
  auto result = co_await attempt(std::move(ai), std::move(request), std::move(tools), secrets);
  // Hiding waits until the attempt has finished, when the credentials it fetched are all in the
  // list.
  if (!result) co_return std::unexpected(secrets->hide(std::move(result.error())));
  co_return result;
}

}  // namespace tavro_ai::exchange
