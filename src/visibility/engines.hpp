#pragma once

// The four answer engines of the citation probe, in the fixed order of every engine list the
// probe builds (ChatGPT, Claude, Perplexity, Gemini): their stored ids, the names messages show,
// the names accepted from callers, and which of them have a key and can be asked at all.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "visibility/services.hpp"

namespace tavro_mox::visibility {

enum class AnswerEngine : std::uint8_t { chatgpt, claude, perplexity, gemini };

inline constexpr std::array<AnswerEngine, 4> kEngines = {
    AnswerEngine::chatgpt, AnswerEngine::claude, AnswerEngine::perplexity, AnswerEngine::gemini};

// Where a message names an engine that a stored row names but this build does not know.
inline constexpr std::string_view kUnknownEngineName = "The engine";

// What is needed to ask one engine.
struct EngineCredentials {
  AnswerEngine engine = AnswerEngine::chatgpt;
  std::string key;       // trimmed, never empty in a produced record
  std::string model;     // as stored
  std::string endpoint;  // the request URL of Perplexity and Gemini; empty for the others
};

// "chatgpt", "claude", "perplexity", "gemini".
[[nodiscard]] std::string_view engine_id(AnswerEngine engine);
// "ChatGPT", "Claude", "Perplexity", "Gemini".
[[nodiscard]] std::string_view display_name(AnswerEngine engine);
// The display name of a stored engine text, "The engine" when it names none.
[[nodiscard]] std::string_view display_name_of(std::string_view stored);

// The engine a name stands for (trimmed, ASCII case ignored): "openai"/"chatgpt",
// "claude"/"anthropic", "perplexity", "gemini"/"google"; none for anything else.
[[nodiscard]] std::optional<AnswerEngine> engine_from_name(std::string_view name);
// The engines the names stand for, in the order given; names of no engine are dropped.
[[nodiscard]] std::vector<AnswerEngine> engines_from_names(const std::vector<std::string>& names);

// The engine's own key trimmed, else the main AI key (trimmed) when the main provider is exactly
// `vendor`, else "".
[[nodiscard]] std::string engine_key(const ProbeSettings& settings, std::string_view own_key,
                                     std::string_view vendor);

// The engines that have a key, in the fixed order.
[[nodiscard]] std::vector<EngineCredentials> available_engines(const ProbeSettings& settings);

// `probe_engines_available`: the ids of the engines that have a key.
tavro::rt::Task<std::vector<std::string>> probe_engines_available(Services services);

}  // namespace tavro_mox::visibility
