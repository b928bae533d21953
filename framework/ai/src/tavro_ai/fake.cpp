/*
 * Plays scripted replies through the same kind of tool loop a real chat runs. fake::exchange sends
 * a snapshot of the conversation to AiFake::next, which logs it and hands back the front of the
 * script; a text, refusal or failure ends the chat, while tool calls are run, logged and added to
 * the conversation for the next round. Transcriptions use a separate script and log. Everything is
 * kept in one Inner shared by the copies of a handle, so a test can script and inspect through its
 * own copy.
 */
#include "tavro_ai/fake.hpp"

#include <fmt/format.h>

#include <deque>
#include <mutex>

#include "tavro/error.hpp"
#include "tavro_ai/chat.hpp"
#include "tavro_ai/client.hpp"

namespace tavro_ai {

// The deques are scripts, consumed from the front; the vectors are logs that only grow. Each
// access takes the mutex, since chats and the test may use the same state at once.
struct AiFake::Inner {
  mutable std::mutex mutex;
  std::deque<FakeReply> script;
  std::vector<FakeRequest> requests;
  std::vector<FakeCall> calls;
  std::deque<FakeTranscript> transcripts;
  std::vector<FakeTranscription> transcriptions;
  std::optional<Clock::Duration> delay;
};

AiFake::AiFake() : inner_(std::make_shared<Inner>()) {}

AiFake& AiFake::reply(FakeReply r) {
  std::lock_guard lock(inner_->mutex);
  inner_->script.push_back(std::move(r));
  return *this;
}

AiFake& AiFake::transcript(FakeTranscript t) {
  std::lock_guard lock(inner_->mutex);
  inner_->transcripts.push_back(std::move(t));
  return *this;
}

AiFake& AiFake::stream_delay(Clock::Duration d) {
  std::lock_guard lock(inner_->mutex);
  inner_->delay = d;
  return *this;
}

// Const protects only the pointer to the shared state, so this can still log and consume. The lock
// covers both steps, which keeps log order and script order the same when several chats share the
// fake.
FakeReply AiFake::next(FakeRequest request) const {
  std::lock_guard lock(inner_->mutex);
  inner_->requests.push_back(std::move(request));
  // The request is logged before this check, so the number in the message counts it: with one
  // scripted reply, the second request fails as step 2. The count runs over all chats of the fake,
  // not per chat.
  if (inner_->script.empty()) {
    throw tavro::error::Fatal(fmt::format(
        "AiFake: step {} asked for a reply, and the script has no more", inner_->requests.size()));
  }
  FakeReply out = std::move(inner_->script.front());
  inner_->script.pop_front();
  return out;
}

Result<std::string> AiFake::transcribe(FakeTranscription request) const {
  std::lock_guard lock(inner_->mutex);
  inner_->transcriptions.push_back(std::move(request));
  if (inner_->transcripts.empty()) {
    throw tavro::error::Fatal(
        fmt::format("AiFake: transcription {} asked for a transcript, and the script has no more",
                    inner_->transcriptions.size()));
  }
  FakeTranscript out = std::move(inner_->transcripts.front());
  inner_->transcripts.pop_front();
  // A scripted failure is consumed like a text, so the following transcription gets the next item.
  if (auto* failure = std::get_if<FakeReply::Failure>(&out.value)) {
    return std::unexpected(Error::api(failure->status, std::move(failure->message)));
  }
  return std::get<std::string>(std::move(out.value));
}

void AiFake::record_call(FakeCall call) const {
  std::lock_guard lock(inner_->mutex);
  inner_->calls.push_back(std::move(call));
}

std::optional<Clock::Duration> AiFake::delay() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->delay;
}

// Returns a copy made under the lock, so the caller can go through it while chats keep logging.
std::vector<FakeRequest> AiFake::requests() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->requests;
}

std::vector<FakeCall> AiFake::calls() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->calls;
}

std::vector<FakeTranscription> AiFake::transcriptions() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->transcriptions;
}

namespace fake {

// System messages move into the system text wherever they stand in the conversation; the others
// keep their order. A prompt "A" with a system message "B" gives "A\nB", and without a prompt just
// "B", with no leading line feed.
Initial initial(const std::optional<std::string>& system, const std::vector<Message>& messages) {
  Initial out;
  out.system = system.value_or("");
  for (const Message& m : messages) {
    if (m.role == Role::System) {
      if (!out.system.empty()) out.system.push_back('\n');
      out.system.append(m.content);
    } else {
      out.messages.push_back({{"role", role_name(m.role)}, {"content", m.content}});
    }
  }
  return out;
}

rt::Task<void> reply(AiFake fake, std::shared_ptr<const Clock> clock, std::string text,
                     TextCallback on_text, std::uint32_t step) {
  if (!on_text) co_return;
  // Read once, so a delay changed meanwhile applies from the next text on. No lock is held during
  // the sleeps.
  const auto delay = fake.delay();
  // A view into the by-value parameter, which lives in the coroutine frame and so outlasts the
  // sleeps.
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    // The space stays with the piece before it: "Hi there you" arrives as "Hi ", "there " and
    // "you", and a second space in a row is a piece of its own.
    const std::size_t length = space == std::string_view::npos ? rest.size() : space + 1;
    if (delay) co_await clock->sleep(*delay);
    on_text(step, rest.substr(0, length));
    rest.remove_prefix(length);
  }
}

rt::Task<Result<Response>> exchange(Ai ai, ChatRequest request, Tools tools) {
  const AiFake& script = *ai.fake();
  Initial state = initial(request.system, request.messages);
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t->name());
  std::uint32_t step = 0;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  while (true) {
    // Copied for each model call, so an earlier record keeps the conversation as it was then.
    // After one tool step the next record holds two more messages.
    FakeRequest seen{.model = request.model,
                     .system = state.system,
                     .messages = state.messages,
                     .tools = names,
                     .max_tokens = request.max_tokens,
                     .structured = request.schema.has_value()};
    FakeReply next = script.next(std::move(seen));
    // Summed over the rounds: a tool turn of 10 input tokens followed by a text of 12 reports 22.
    input_tokens += next.input_tokens;
    output_tokens += next.output_tokens;

    if (auto* text = std::get_if<FakeReply::Text>(&next.body)) {
      co_await reply(script, ai.clock(), text->text, request.on_text, step);
      Response out;
      out.text = std::move(text->text);
      out.input_tokens = input_tokens;
      out.output_tokens = output_tokens;
      out.steps = step;
      co_return std::move(out).citing(std::move(text->citations));
    }
    if (auto* refusal = std::get_if<FakeReply::Refusal>(&next.body)) {
      co_return std::unexpected(Error::refused(std::move(refusal->text)));
    }
    if (auto* failure = std::get_if<FakeReply::Failure>(&next.body)) {
      co_return std::unexpected(Error::api(failure->status, std::move(failure->message)));
    }
    auto& turn = std::get<FakeReply::ToolCalls>(next.body);
    if (turn.text) co_await reply(script, ai.clock(), *turn.text, request.on_text, step);
    // Text that comes with the calls has already been delivered when the limit is checked. With
    // max_steps at 2, the turns at steps 0 and 1 run their tools and a third tool turn ends the
    // chat with the error, its calls neither run nor logged.
    if (step >= request.max_steps) co_return std::unexpected(Error::max_steps(request.max_steps));
    Json assistant = Json::array();
    Json results = Json::array();
    if (turn.text) assistant.push_back({{"type", "text"}, {"text", *turn.text}});
    for (std::size_t i = 0; i < turn.calls.size(); ++i) {
      FakeReply::Call& call = turn.calls[i];
      // Step and position make the id unique within the chat and tie each result to its call: the
      // second call of the first turn is toolu_fake_0_1.
      const std::string id = fmt::format("toolu_fake_{}_{}", step, i);
      assistant.push_back(
          {{"type", "tool_use"}, {"id", id}, {"name", call.name}, {"input", call.arguments}});
      auto found = tool::find(tools, call.name);
      std::string result = co_await tool::run_call(std::move(found), call.name, call.arguments);
      script.record_call(FakeCall{call.name, call.arguments, result});
      results.push_back({{"type", "tool_result"}, {"tool_use_id", id}, {"content", result}});
    }
    // However many calls a turn has, it adds one assistant message and one user message, with the
    // results in call order.
    state.messages.push_back({{"role", "assistant"}, {"content", std::move(assistant)}});
    state.messages.push_back({{"role", "user"}, {"content", std::move(results)}});
    ++step;
  }
}

}  // namespace fake
}  // namespace tavro_ai
