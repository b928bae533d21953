#pragma once

// One judge request to TypeSafe: the material (`state`) and the questions go up in one JSON
// POST on the application's guarded HTTP client, and the reply's answers come back keyed by
// question id, with the input tokens the service counted. Every failure is one sentence for the
// user; a failure that comes from a reply always holds "HTTP {status}", which is how callers
// recognise a rate limit ("HTTP 429", "HTTP 529"). Nothing is retried or stored here.
//
// The key travels only in the Authorization header, which the client never logs and drops on a
// redirect to another origin. Calls keep no state and may run at the same time.

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "jev/config.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::jev {

inline constexpr std::string_view kNoKey = "No TypeSafe API key in Settings.";
inline constexpr std::string_view kNoAnswers = "TypeSafe response has no `answers`.";

enum class AnswerKind { choice, score, noul };

// One parsed answer: a choice holds `choice`, a score or a noul answer holds `number`.
struct JevAnswer {
  AnswerKind kind = AnswerKind::noul;
  std::string choice;
  double number = 0;
  double confidence = 0;  // 0 when the reply gave none

  friend bool operator==(const JevAnswer&, const JevAnswer&) = default;
};

using Answers = std::map<std::string, JevAnswer>;

struct JevReply {
  Answers answers;
  std::int64_t input_tokens = 0;  // "/usage/input_tokens", 0 when absent or not a count
};

// The request body: {"model", "questions", "state"} (keys in byte order), the model trimmed or
// "jev-latest" when blank.
[[nodiscard]] nlohmann::json request_body(const JevConfig& config, nlohmann::json state,
                                          nlohmann::json questions);

// Reads a reply of `status` with body `body` into the answers, or the failure sentence. The JSON
// is read within the bounds of outside JSON (tavro/codec/outside_json.hpp): the text as long as
// the text of a response can be, nested at most 128 levels, no string over 1 MiB; reading stops
// when `stop` asks it to.
[[nodiscard]] std::expected<JevReply, std::string> read_reply(std::uint16_t status,
                                                              std::string_view body,
                                                              std::stop_token stop = {});

// Sends one judge request to the configured endpoint (trimmed; the default when blank) with a
// time limit of `timeout_seconds` on the whole request.
tavro::rt::Task<std::expected<JevReply, std::string>> call(JevConfig config, nlohmann::json state,
                                                           nlohmann::json questions,
                                                           std::uint64_t timeout_seconds);

// `call` for callers that do not count tokens: the answers alone, or the failure unchanged.
tavro::rt::Task<std::expected<Answers, std::string>> ask(JevConfig config, nlohmann::json state,
                                                         nlohmann::json questions,
                                                         std::uint64_t timeout_seconds);

}  // namespace tavro_mox::jev
