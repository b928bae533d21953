/*
 * Sends one judge request and turns the reply into typed answers or one failure sentence. The
 * request path trims the key and stops early without one, builds the JSON body, sends it and reads
 * the response text. Parsing then runs on the blocking pool, where the JSON bounds are checked
 * first, then the HTTP status, then an error inside a successful reply, and last the answers.
 * Failures after sending pass through one filter that takes secrets out. The answers-only variant
 * wraps the full call and passes its failures on.
 */
#include "jev/call.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "tavro/codec/outside_json.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/secrets.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/text.hpp"

namespace tavro_mox::jev {

namespace {

using nlohmann::json;

// A day: a larger setting would overflow the client's millisecond limit and means "no limit".
constexpr std::uint64_t kLongestTimeout = 86'400;

// The failure's message in a reply of a failed status: the first string of error.message,
// error, detail, message.
std::string status_message(const json& body) {
  if (!body.is_object()) return {};
  if (auto error = body.find("error"); error != body.end()) {
    if (error->is_object()) {
      // An error object without a string message does not end the search:
      // {"error":{"code":1},"detail":"busy"} still gives "busy".
      if (auto message = error->find("message"); message != error->end() && message->is_string()) {
        return message->get<std::string>();
      }
    }
    if (error->is_string()) return error->get<std::string>();
  }
  for (const char* key : {"detail", "message"}) {
    if (auto value = body.find(key); value != body.end() && value->is_string()) {
      return value->get<std::string>();
    }
  }
  return {};
}

// The hint is appended straight after the message, so each text brings its own leading separator
// and other statuses add nothing.
std::string_view status_hint(std::uint16_t status) {
  switch (status) {
    case 401:
      return " — check the TypeSafe API key in Settings";
    case 429:
    case 529:
      return " — rate limited; the next probe tries again";
    default:
      return {};
  }
}

std::int64_t input_tokens(const json& body) {
  const json::json_pointer path("/usage/input_tokens");
  // Testing the pointer first keeps at() from throwing when usage or the count is missing.
  if (!body.is_object() || !body.contains(path)) return 0;
  const json& value = body.at(path);
  // Unsigned comes first because is_number_integer is also true for unsigned values, and a count
  // above INT64_MAX would not fit the signed result. Such a count gives 0, as do negative numbers,
  // fractions and strings.
  if (value.is_number_unsigned()) {
    const auto count = value.get<std::uint64_t>();
    return count > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(count);
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return 0;
}

std::optional<JevAnswer> read_answer(const json& v) {
  if (!v.is_object()) return std::nullopt;
  JevAnswer answer;
  // Confidence is optional: a missing or non-numeric one leaves 0 and does not reject the answer.
  if (auto c = v.find("confidence"); c != v.end() && c->is_number()) {
    answer.confidence = c->get<double>();
  }
  auto type = v.find("type");
  if (type == v.end() || !type->is_string()) return std::nullopt;
  const auto& word = type->get_ref<const std::string&>();
  if (word == "choice") {
    auto choice = v.find("choice");
    if (choice == v.end() || !choice->is_string()) return std::nullopt;
    answer.kind = AnswerKind::choice;
    answer.choice = choice->get<std::string>();
    return answer;
  }
  // From here the type word is also the name of the field that holds the value:
  // {"type":"score","score":7} gives kind score and number 7. An unknown type gives no answer.
  if (word != "score" && word != "noul") return std::nullopt;
  auto number = v.find(word);
  if (number == v.end() || !number->is_number()) return std::nullopt;
  answer.kind = word == "score" ? AnswerKind::score : AnswerKind::noul;
  answer.number = number->get<double>();
  return answer;
}

}  // namespace

json request_body(const JevConfig& config, json state, json questions) {
  const std::string_view model = tavro::text::trim_unicode(config.model);
  json body = json::object();
  // The trimmed view points into the configuration, so the body takes its own copy.
  body["model"] = model.empty() ? std::string(kDefaultModel) : std::string(model);
  body["state"] = std::move(state);
  body["questions"] = std::move(questions);
  return body;
}

std::expected<JevReply, std::string> read_reply(std::uint16_t status, std::string_view text,
                                                std::stop_token stop) {
  using Kind = tavro::codec::OutsideJsonError::Kind;
  // The body is parsed before the status is judged, so a failed status with an HTML page is
  // reported as a non-JSON body that still names the status.
  auto read = tavro::codec::read_outside_json(text, {.max_bytes = web::http::kTextCapDecoded},
                                              std::move(stop));
  if (!read) {
    // Syntax errors and oversized texts share the sentence after the switch; the other kinds
    // return their own.
    switch (read.error().kind) {
      case Kind::syntax:
      case Kind::too_large:
        break;
      case Kind::too_deep:
        return std::unexpected(
            fmt::format("TypeSafe returned HTTP {} with a reply nested deeper than {} levels.",
                        status, tavro::codec::kOutsideJsonDepth));
      case Kind::string_too_long:
        return std::unexpected(
            fmt::format("TypeSafe returned HTTP {} with a text longer than {} bytes.", status,
                        tavro::codec::kOutsideJsonString));
      case Kind::stopped:
        return std::unexpected(std::string("TypeSafe's reply was not read: the work was stopped."));
    }
    return std::unexpected(fmt::format("TypeSafe returned HTTP {} with a non-JSON body.", status));
  }
  const json& body = *read;
  // Status 429 with {"error":{"message":"slow"}} gives "TypeSafe HTTP 429: slow" followed by the
  // rate limit hint.
  if (status < 200 || status > 299) {
    const std::string message = status_message(body);
    return std::unexpected(fmt::format("TypeSafe HTTP {}{}{}", status,
                                       message.empty() ? std::string() : ": " + message,
                                       status_hint(status)));
  }
  JevReply reply;
  reply.input_tokens = input_tokens(body);
  if (!body.is_object()) return std::unexpected(std::string(kNoAnswers));
  // A successful status can still carry an error; a null error field counts as none.
  if (auto error = body.find("error"); error != body.end() && !error->is_null()) {
    std::string message = "unknown error";
    if (error->is_object()) {
      if (auto m = error->find("message"); m != error->end() && m->is_string()) {
        message = m->get<std::string>();
      }
    } else if (error->is_string()) {
      message = error->get<std::string>();
    }
    return std::unexpected(fmt::format("TypeSafe API error: {}", message));
  }
  auto answers = body.find("answers");
  if (answers == body.end() || !answers->is_object()) {
    return std::unexpected(std::string(kNoAnswers));
  }
  // An answer that cannot be read is left out without failing the reply, so a caller must expect
  // ids it asked for to be absent. An empty answers object is a success with no answers.
  for (const auto& [id, v] : answers->items()) {
    if (auto answer = read_answer(v)) reply.answers.emplace(id, std::move(*answer));
  }
  return reply;
}

tavro::rt::Task<std::expected<JevReply, std::string>> call(JevConfig config, json state,
                                                           json questions,
                                                           std::uint64_t timeout_seconds) {
  // An own copy in the coroutine's frame: it outlives each suspension below, which the lambda that
  // captures it by reference relies on.
  const std::string key(tavro::text::trim_unicode(config.key));
  if (key.empty()) co_return std::unexpected(std::string(kNoKey));
  std::string endpoint = endpoint_of(config);
  // Text that is not valid UTF-8 (a page that lied about its charset) is sent with U+FFFD in
  // place of the bad bytes rather than failing the request.
  std::string body = request_body(config, std::move(state), std::move(questions))
                         .dump(-1, ' ', false, json::error_handler_t::replace);

  web::http::Request request = web::http::shared_client().post(std::move(endpoint));
  request.credential("Authorization", "Bearer " + key)
      .json(std::move(body))
      .timeout(std::chrono::seconds(std::min(timeout_seconds, kLongestTimeout)))
      .trust(config.trust);
  auto response = co_await request.send();
  // What the service says back is stored and shown (a judgment's error, a gap report, the draft
  // lab): it never carries a secret of the process, the key it was sent above all.
  const auto failed = [&key](std::string text) {
    return std::unexpected(tavro::secrets::without_secrets(std::move(text), {key}));
  };
  if (!response) {
    co_return failed(fmt::format("TypeSafe request failed: {}", response.error().text()));
  }
  // Taken now because the response is moved away when its text is read.
  const std::uint16_t status = response->status();
  auto text = co_await web::http::read_text(std::move(*response));
  if (!text) co_return failed(std::move(text.error()));
  // A reply of megabytes is read on the blocking pool, which stops reading when the call is.
  auto read = [status, body = std::move(*text)](std::stop_token stop) {
    return read_reply(status, body, std::move(stop));
  };
  auto reply = co_await tavro::rt::blocking(std::move(read));
  // The service's own error message can be part of this sentence, so it is filtered like the
  // transport failures.
  if (!reply) co_return failed(std::move(reply.error()));
  co_return reply;
}

tavro::rt::Task<std::expected<Answers, std::string>> ask(JevConfig config, json state,
                                                         json questions,
                                                         std::uint64_t timeout_seconds) {
  auto reply =
      co_await call(std::move(config), std::move(state), std::move(questions), timeout_seconds);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->answers);
}

}  // namespace tavro_mox::jev
