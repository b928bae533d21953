/*
 * Puts one question to one answer engine and turns its reply into a Parsed: an answer or a
 * sentence of why not. ask_engine builds the request through engine_request, sends it, reads the
 * body up to a cap and passes the text to read_engine_reply on the blocking pool, which checks
 * JSON and status before the engine's own parser runs. No state is kept between calls. Failure
 * texts that may quote the outside world go through without_secrets together with the key.
 */
#include "visibility/ask.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "tavro/codec/outside_json.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/secrets.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::visibility {

namespace {

using nlohmann::json;

// Each engine takes the instruction in its own place: a field of its own, a system message, or the
// input text. The lists are written with json::array because a bare brace list of pairs that start
// with a string would become an object.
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
      // The instruction travels in the same text as the question, set apart by an empty line.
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
  // Reached only by a value that is none of the enumerators above; it gives an empty answer, not
  // an error.
  return EngineAnswer{};
}

std::string error_message(const json& body) {
  const json::json_pointer pointer("/error/message");
  // contains comes before at, which throws on a missing path. {"error": {"message": "bad model"}}
  // gives "bad model", while {"error": "bad model"} has nothing under the pointer and gives the
  // fixed text below.
  if ((body.is_object() || body.is_array()) && body.contains(pointer)
      && body.at(pointer).is_string()) {
    return body.at(pointer).get<std::string>();
  }
  return "no error message";
}

}  // namespace

web::http::Request engine_request(const EngineCredentials& engine, std::string_view question,
                                  const EngineBases& bases) {
  const std::string key(tavro::text::trim_unicode(engine.key));
  const EngineRow& row = engine_row(engine.engine);
  // row.base is a pointer to a member of EngineBases, so the row picks which base address the path
  // is added to. When it is null, the endpoint from the credentials is the whole address and
  // row.path is not used.
  std::string url = row.base != nullptr ? bases.*row.base + std::string(row.path)
                                        : std::string(tavro::text::trim_unicode(engine.endpoint));
  web::http::Request request = web::http::shared_client().post(std::move(url));
  switch (row.key_header) {
    case KeyHeader::bearer:
      request.credential("Authorization", "Bearer " + key);
      break;
    case KeyHeader::x_api_key:
      request.credential("x-api-key", key);
      break;
    case KeyHeader::x_goog_api_key:
      request.credential("x-goog-api-key", key);
      break;
  }
  // Anthropic's Messages API wants its version and the beta of the server-side fallbacks that
  // the body asks for.
  if (engine.engine == AnswerEngine::claude) {
    request.header("anthropic-version", "2023-06-01")
        .header("anthropic-beta", "server-side-fallback-2026-07-01");
  }
  // Text that is not valid UTF-8 goes out with U+FFFD in place of the bad bytes.
  request.json(request_body(engine.engine, engine.model, question)
                   .dump(-1, ' ', false, json::error_handler_t::replace));
  request.timeout(std::chrono::seconds(kEngineTimeoutSeconds));
  return request;
}

Parsed read_engine_reply(AnswerEngine engine, std::uint16_t status, std::string_view text,
                         std::size_t reply_limit, std::stop_token stop) {
  using Kind = tavro::codec::OutsideJsonError::Kind;
  const std::string_view name = display_name(engine);
  // The limit here counts bytes of repaired text, which can outgrow the bytes received: U+FFFD
  // takes three bytes where one bad byte stood. The messages below still name reply_limit, the cap
  // on what was received.
  auto body = tavro::codec::read_outside_json(text, {.max_bytes = reply_text_limit(reply_limit)},
                                              std::move(stop));
  if (!body) {
    switch (body.error().kind) {
      case Kind::syntax:
        // JSON is read before the status is looked at, so a 502 with an HTML page is reported
        // here, with its status and the start of the page.
        return std::unexpected(fmt::format("{} returned HTTP {} with a non-JSON body: {}", name,
                                           status,
                                           tavro::text::first_chars(text, kBodyPreviewChars)));
      case Kind::too_large:
        return std::unexpected(fmt::format("{} sent a reply larger than {} bytes; it was not read.",
                                           name, reply_limit));
      case Kind::too_deep:
        return std::unexpected(
            fmt::format("{} sent a reply nested deeper than {} levels; it was not read.", name,
                        tavro::codec::kOutsideJsonDepth));
      case Kind::string_too_long:
        return std::unexpected(
            fmt::format("{} sent a reply with a text longer than {} bytes; it was not read.", name,
                        tavro::codec::kOutsideJsonString));
      case Kind::stopped:
        break;
    }
    return std::unexpected(fmt::format("{} reply was not read: the probe was stopped.", name));
  }
  // An error status still needs its body parsed first, since the engine's own message comes from
  // it. 299 passes, 300 does not.
  if (status < 200 || status > 299) {
    return std::unexpected(
        fmt::format("{} returned HTTP {}: {}", name, status, error_message(*body)));
  }
  return parse_reply(engine, *body);
}

// The arguments are taken by value because the coroutine suspends, and references could outlive
// what the caller passed. The key is trimmed as in engine_request, so the text handed to
// without_secrets is the one that was sent.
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
    co_return std::unexpected(tavro::secrets::without_secrets(
        fmt::format("{} request failed: {}", name, response.error().text()), {key}));
  }
  const std::uint16_t status = response->status();
  auto bytes = co_await web::http::read_bytes(std::move(*response), reply_limit + 1);
  // An oversized reply shows itself in two ways. With a limit of 1000, a body of 1001 bytes is
  // read whole and its size exceeds the limit; a longer one makes the read itself fail, known by
  // the start of its cause. That wording belongs to the HTTP client: if it changed, such replies
  // would be reported as unreadable below.
  const bool too_large = bytes ? bytes->size() > reply_limit
                               : bytes.error().kind() == web::http::Error::Kind::body
                                     && bytes.error().cause().starts_with("body larger than");
  if (too_large) {
    co_return std::unexpected(
        fmt::format("{} sent a reply larger than {} bytes; it was not read.", name, reply_limit));
  }
  if (!bytes) {
    co_return std::unexpected(tavro::secrets::without_secrets(
        fmt::format("{} response unreadable: {}", name, bytes.error().text()), {key}));
  }
  // Reading an 8 MiB reply is work for the blocking pool, which stops it when the probe is.
  auto read = [which = engine.engine, status, text = tavro::text::utf8_lossy(*bytes),
               reply_limit](std::stop_token stop) {
    // The closure owns the text and copies of the other values, so the pool thread needs nothing
    // from this coroutine's frame.
    return read_engine_reply(which, status, text, reply_limit, std::move(stop));
  };
  Parsed parsed = co_await tavro::rt::blocking(std::move(read));
  // What the engine says back is stored and shown: without any secret of the process, the key
  // it was sent above all, however it echoed it.
  if (!parsed)
    co_return std::unexpected(tavro::secrets::without_secrets(std::move(parsed.error()), {key}));
  // An answer that names no model is recorded under the one that was asked for.
  if (parsed->model.empty()) parsed->model = engine.model;
  co_return parsed;
}

}  // namespace tavro_mox::visibility
