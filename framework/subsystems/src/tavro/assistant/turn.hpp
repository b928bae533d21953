#pragma once

// One turn: the user's question in one window, the model's answer. It checks that the
// conversation may go on, takes the caller identity and the model, wraps the question with what
// the window shows, asks the AI client with the history, the system prompt and the window's
// tools, records the exchange and tells the window the outcome.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/assistant/assistants.hpp"
#include "tavro/assistant/output.hpp"
#include "tavro/rt/task.hpp"
#include "tavro_ai/chat.hpp"
#include "tavro_ai/error.hpp"

namespace tavro::assistant {

inline constexpr std::string_view kLengthLimit =
    "This conversation has reached its length limit. Start a new one.";
inline constexpr std::string_view kNotRunning = "The app isn't running the assistant yet.";
inline constexpr std::string_view kNoModel =
    "The assistant has no model: add Backend::assistant(), keep a key in the keychain, or add "
    "AiProvider with ANTHROPIC_API_KEY.";

struct Turn {
  std::string window;
  std::uint64_t number = 0;
  std::optional<WindowRights> rights;
  std::string text;
  std::optional<std::string> route;
  std::shared_ptr<Assistants> registry;
  std::shared_ptr<Stream> stream;
};

// The task body; everything it produces goes to the stream and the conversation.
rt::Task<void> run_turn(Turn turn);

// The system prompt of a day (UTC).
[[nodiscard]] std::string system_prompt(bool context,
                                        const std::optional<std::string>& instructions,
                                        std::chrono::system_clock::time_point now);

// The chat of one turn over `ai`: history, system prompt, ceilings, the window's tools and the
// callbacks.
[[nodiscard]] tavro_ai::Chat prepare_turn(const Turn& turn, const Calling& calling, tavro_ai::Ai ai,
                                          std::vector<tavro_ai::Message> history, bool streaming);

// The text the user reads for an AI-client failure.
[[nodiscard]] std::string failure_text(const tavro_ai::Error& error);

}  // namespace tavro::assistant
