#pragma once

// A scripted stand-in for every provider. An Ai built with a fake answers every chat (whatever
// provider it names) and every transcription from the script, runs the chat's real tools when a
// scripted reply calls them, streams scripted text word by word, and records what it was asked.
// Nothing goes over the network.
//
//   AiFake fake;
//   fake.reply(FakeReply::tool_calls("Let me look", {{"read_file", {{"path", "a.md"}}}}))
//       .reply(FakeReply::text("Done.").usage(12, 3));
//   Ai ai = Ai::builder().fake(fake).build();
//   ... fake.requests(), fake.calls()

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/clock.hpp"
#include "tavro_ai/error.hpp"
#include "tavro_ai/json.hpp"
#include "tavro_ai/message.hpp"
#include "tavro_ai/response.hpp"
#include "tavro_ai/tool.hpp"

namespace tavro_ai {

class Ai;
struct ChatRequest;

// One scripted model reply and the tokens it reports.
struct FakeReply {
  struct Text {
    std::string text;
    std::vector<Citation> citations;
  };
  struct Call {
    std::string name;
    Json arguments;
  };
  struct ToolCalls {
    std::optional<std::string> text;
    std::vector<Call> calls;
  };
  struct Refusal {
    std::string text;
  };
  struct Failure {
    std::uint16_t status = 500;
    std::string message;
  };

  std::variant<Text, ToolCalls, Refusal, Failure> body;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;

  static FakeReply text(std::string text, std::vector<Citation> citations = {}) {
    return {Text{std::move(text), std::move(citations)}};
  }
  static FakeReply tool_calls(std::optional<std::string> text, std::vector<Call> calls) {
    return {ToolCalls{std::move(text), std::move(calls)}};
  }
  static FakeReply refusal(std::string text) { return {Refusal{std::move(text)}}; }
  static FakeReply failure(std::uint16_t status, std::string message) {
    return {Failure{status, std::move(message)}};
  }
  FakeReply&& usage(std::uint32_t input, std::uint32_t output) && {
    input_tokens = input;
    output_tokens = output;
    return std::move(*this);
  }
};

// One model call as the fake saw it. `messages` is the conversation so far in Anthropic's shape
// (tool steps as tool_use and tool_result blocks).
struct FakeRequest {
  std::string model;
  std::string system;
  std::vector<Json> messages;
  std::vector<std::string> tools;
  std::uint32_t max_tokens = 0;
  bool structured = false;
};

// One tool call the fake ran, with the text that went back to the model.
struct FakeCall {
  std::string name;
  Json arguments;
  std::string result;
};

// One scripted transcript: a text, or a failure.
struct FakeTranscript {
  std::variant<std::string, FakeReply::Failure> value;

  static FakeTranscript text(std::string text) { return {std::move(text)}; }
  static FakeTranscript failure(std::uint16_t status, std::string message) {
    return {FakeReply::Failure{status, std::move(message)}};
  }
};

// One transcription request as the fake saw it.
struct FakeTranscription {
  std::string audio;
  std::string model;
  std::optional<std::string> language;
};

// A shared handle: copies are the same fake. Its state sits behind one mutex, held only to
// record or to take the next scripted item.
class AiFake {
 public:
  AiFake();

  // Appends to the reply script.
  AiFake& reply(FakeReply reply);
  // Appends to the transcript script.
  AiFake& transcript(FakeTranscript transcript);
  // A pause before each piece of streamed text.
  AiFake& stream_delay(Clock::Duration delay);

  // Records the request and takes the next scripted reply. An empty script is a fault of the
  // script's author: throws tavro::error::Fatal ("AiFake: step {n} asked for a reply, and the
  // script has no more"), which ends the asking task.
  FakeReply next(FakeRequest request) const;
  // Records the request and plays the next scripted transcript (a failure as an `Api` error).
  // An empty script throws like `next`.
  Result<std::string> transcribe(FakeTranscription request) const;
  void record_call(FakeCall call) const;
  [[nodiscard]] std::optional<Clock::Duration> delay() const;

  [[nodiscard]] std::vector<FakeRequest> requests() const;
  [[nodiscard]] std::vector<FakeCall> calls() const;
  [[nodiscard]] std::vector<FakeTranscription> transcriptions() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

namespace fake {

// The system text and message list a fake request records: the chat's system prompt with each
// system message appended (a line feed between), and every other message as
// {"role", "content"}.
struct Initial {
  std::string system;
  std::vector<Json> messages;
};
[[nodiscard]] Initial initial(const std::optional<std::string>& system,
                              const std::vector<Message>& messages);

// Delivers `text` to `on_text` cut after every space (each piece keeps its space; a last piece
// without one when it is not empty), pausing the fake's stream delay before each piece. Without
// a callback nothing is delivered and nothing waited.
rt::Task<void> reply(AiFake fake, std::shared_ptr<const Clock> clock, std::string text,
                     TextCallback on_text, std::uint32_t step);

// One chat attempt answered by the client's fake.
rt::Task<Result<Response>> exchange(Ai ai, ChatRequest request, Tools tools);

}  // namespace fake
}  // namespace tavro_ai
