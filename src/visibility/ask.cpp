#include "visibility/ask.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "tavro/text.hpp"

namespace tavro_mox::visibility {

namespace {

using nlohmann::json;

json request_body(AnswerEngine engine, const std::string& model, std::string_view question) {
  switch (engine) {
    case AnswerEngine::chatgpt:
      return {{"model", model},
              {"instructions", kInstruction},
              {"input", question},
              {"tools", json::array({{{"type", "web_search"}}})},
              {"include", json::array({"web_search_call.action.sources"})}};
    case AnswerEngine::claude:
      return {{"model", model},
              {"max_tokens", 2048},
              {"fallbacks", "default"},
              {"system", kInstruction},
              {"messages", json::array({{{"role", "user"}, {"content", question}}})},
              {"tools",
               json::array(
                   {{{"type", "web_search_20260209"}, {"name", "web_search"}, {"max_uses", 3}}})}};
    case AnswerEngine::perplexity:
      return {{"model", model},
              {"messages", json::array({{{"role", "system"}, {"content", kInstruction}},
                                        {{"role", "user"}, {"content", question}}})}};
    case AnswerEngine::gemini:
      return {{"model", model},
              {"input", fmt::format("{}\n\n{}", kInstruction, question)},
              {"tools", json::array({{{"type", "google_search"}}})}};
  }
  return json::object();
}

Parsed parse_reply(AnswerEngine engine, const json& reply) {
  switch (engine) {
    case AnswerEngine::chatgpt:
      return parse_openai(reply);
    case AnswerEngine::claude:
      return parse_claude(reply);
    case AnswerEngine::perplexity:
      return parse_perplexity(reply);
    case AnswerEngine::gemini:
      return parse_gemini(reply);
  }
  return EngineAnswer{};
}

std::string error_message(const json& body) {
  const json::json_pointer pointer("/error/message");
  if ((body.is_object() || body.is_array()) && body.contains(pointer)
      && body.at(pointer).is_string()) {
    return body.at(pointer).get<std::string>();
  }
  return "no error message";
}

}  // namespace

std::string without_key(std::string text, std::string_view key) {
  if (key.empty()) return text;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 5)) {
    text.replace(at, key.size(), "[key]");
  }
  return text;
}

web::http::Request engine_request(const EngineCredentials& engine, std::string_view question,
                                  const EngineBases& bases) {
  const std::string key(tavro::text::trim_unicode(engine.key));
  std::string url;
  switch (engine.engine) {
    case AnswerEngine::chatgpt:
      url = bases.openai + "/v1/responses";
      break;
    case AnswerEngine::claude:
      url = bases.anthropic + "/v1/messages";
      break;
    case AnswerEngine::perplexity:
    case AnswerEngine::gemini:
      url = std::string(tavro::text::trim_unicode(engine.endpoint));
      break;
  }
  web::http::Request request = web::http::shared_client().post(std::move(url));
  switch (engine.engine) {
    case AnswerEngine::chatgpt:
    case AnswerEngine::perplexity:
      request.header("Authorization", "Bearer " + key);
      break;
    case AnswerEngine::claude:
      request.header("x-api-key", key)
          .header("anthropic-version", "2023-06-01")
          .header("anthropic-beta", "server-side-fallback-2026-07-01");
      break;
    case AnswerEngine::gemini:
      request.header("x-goog-api-key", key);
      break;
  }
  // Text that is not valid UTF-8 goes out with U+FFFD in place of the bad bytes.
  request.json(request_body(engine.engine, engine.model, question)
                   .dump(-1, ' ', false, json::error_handler_t::replace));
  request.timeout(std::chrono::seconds(kEngineTimeoutSeconds));
  return request;
}

Parsed read_engine_reply(AnswerEngine engine, std::uint16_t status, std::string_view text) {
  const std::string_view name = display_name(engine);
  const json body = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    return std::unexpected(fmt::format("{} returned HTTP {} with a non-JSON body: {}", name, status,
                                       tavro::text::first_chars(text, kBodyPreviewChars)));
  }
  if (status < 200 || status > 299) {
    return std::unexpected(
        fmt::format("{} returned HTTP {}: {}", name, status, error_message(body)));
  }
  return parse_reply(engine, body);
}

tavro::rt::Task<Parsed> ask_engine(EngineCredentials engine, std::string question,
                                   EngineBases bases, std::size_t reply_limit) {
  const std::string_view name = display_name(engine.engine);
  const std::string key(tavro::text::trim_unicode(engine.key));
  if (key.empty()) co_return std::unexpected(fmt::format("No API key for {} in Settings.", name));
  web::http::Request request = engine_request(engine, question, bases);
  // One byte past the cap tells a reply that is too large from one that fills it exactly.
  request.body_limit(reply_limit + 1);
  auto response = co_await request.send();
  if (!response) {
    co_return std::unexpected(
        without_key(fmt::format("{} request failed: {}", name, response.error().text()), key));
  }
  const std::uint16_t status = response->status();
  auto bytes = co_await web::http::read_bytes(std::move(*response), reply_limit + 1);
  const bool too_large = bytes ? bytes->size() > reply_limit
                               : bytes.error().kind() == web::http::Error::Kind::body
                                     && bytes.error().cause().starts_with("body larger than");
  if (too_large) {
    co_return std::unexpected(
        fmt::format("{} sent a reply larger than {} bytes; it was not read.", name, reply_limit));
  }
  if (!bytes) {
    co_return std::unexpected(
        without_key(fmt::format("{} response unreadable: {}", name, bytes.error().text()), key));
  }
  Parsed parsed = read_engine_reply(engine.engine, status, tavro::text::utf8_lossy(*bytes));
  if (!parsed) co_return std::unexpected(without_key(std::move(parsed.error()), key));
  if (parsed->model.empty()) parsed->model = engine.model;
  co_return parsed;
}

}  // namespace tavro_mox::visibility
