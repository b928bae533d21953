#pragma once

// The answer engines of the citation probe, written once: `kEngineRows` holds, per engine, its
// stored id, the name messages show, the other names callers may use, the main AI provider whose
// key it may borrow, where its requests go and how they carry the key, and the settings fields
// of its key, model and endpoint with their defaults and the words the settings dialog shows.
// Everything else reads the rows: the lookups below, the request (visibility/ask), the settings
// defaults and the probe settings (app/), and the interface, which gets the rows as the generated
// constant `ANSWER_ENGINES` (`answer_engine_infos`). The rows' order is the fixed order of every
// engine list the probe builds.
//
// A new engine is an enumerator, its row, and its request body and reply parser in
// visibility/ask.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/codec/describe.hpp"
#include "visibility/services.hpp"

namespace tavro_mox::visibility {

enum class AnswerEngine : std::uint8_t { chatgpt, claude, perplexity, gemini };

// How a request carries the engine's key.
enum class KeyHeader : std::uint8_t {
  bearer,          // "Authorization: Bearer <key>"
  x_api_key,       // "x-api-key: <key>"
  x_goog_api_key,  // "x-goog-api-key: <key>"
};

// One engine's fixed facts.
struct EngineRow {
  AnswerEngine engine;
  std::string_view id;     // stored and sent: "chatgpt"
  std::string_view label;  // shown: "ChatGPT"
  // Another name that stands for it ("openai"); "" for none.
  std::string_view alias;
  // The main AI provider (`ai_provider`) whose key it uses when its own is empty; "" for none.
  std::string_view vendor;
  KeyHeader key_header;
  // The settings fields of its key, model and endpoint, in the probe settings and by name.
  std::string ProbeSettings::*key;
  std::string ProbeSettings::*model;
  std::string ProbeSettings::*endpoint;  // null when the address is fixed
  std::string_view key_field;
  std::string_view model_field;
  std::string_view endpoint_field;  // "" when the address is fixed
  std::string_view default_model;
  // The request URL: the fixed base of `EngineBases` and the path after it, or, with an endpoint
  // field, the endpoint the settings hold (this being its default).
  std::string EngineBases::*base;  // null with an endpoint field
  std::string_view path;
  std::string_view default_endpoint;
  // The settings dialog's words: the key field's label and placeholder, and the line under the
  // endpoint field.
  std::string_view key_label;
  std::string_view key_form;
  std::string_view endpoint_hint;
};

inline constexpr auto kEngineRows = std::to_array<EngineRow>({
    {.engine = AnswerEngine::chatgpt,
     .id = "chatgpt",
     .label = "ChatGPT",
     .alias = "openai",
     .vendor = "openai",
     .key_header = KeyHeader::bearer,
     .key = &ProbeSettings::probe_openai_key,
     .model = &ProbeSettings::probe_openai_model,
     .endpoint = nullptr,
     .key_field = "probe_openai_key",
     .model_field = "probe_openai_model",
     .endpoint_field = "",
     .default_model = "gpt-5.5",
     .base = &EngineBases::openai,
     .path = "/v1/responses",
     .default_endpoint = "",
     .key_label = "OpenAI API key",
     .key_form = "sk-…",
     .endpoint_hint = ""},
    {.engine = AnswerEngine::claude,
     .id = "claude",
     .label = "Claude",
     .alias = "anthropic",
     .vendor = "anthropic",
     .key_header = KeyHeader::x_api_key,
     .key = &ProbeSettings::probe_anthropic_key,
     .model = &ProbeSettings::probe_anthropic_model,
     .endpoint = nullptr,
     .key_field = "probe_anthropic_key",
     .model_field = "probe_anthropic_model",
     .endpoint_field = "",
     .default_model = "claude-opus-5",
     .base = &EngineBases::anthropic,
     .path = "/v1/messages",
     .default_endpoint = "",
     .key_label = "Anthropic API key",
     .key_form = "sk-ant-…",
     .endpoint_hint = ""},
    {.engine = AnswerEngine::perplexity,
     .id = "perplexity",
     .label = "Perplexity",
     .alias = "",
     .vendor = "",
     .key_header = KeyHeader::bearer,
     .key = &ProbeSettings::probe_perplexity_key,
     .model = &ProbeSettings::probe_perplexity_model,
     .endpoint = &ProbeSettings::probe_perplexity_endpoint,
     .key_field = "probe_perplexity_key",
     .model_field = "probe_perplexity_model",
     .endpoint_field = "probe_perplexity_endpoint",
     .default_model = "sonar",
     .base = nullptr,
     .path = "",
     .default_endpoint = "https://api.perplexity.ai/chat/completions",
     .key_label = "Perplexity API key",
     .key_form = "pplx-…",
     .endpoint_hint = "Perplexity has moved its API more than once; change this if their docs "
                      "name a new chat-completions URL."},
    {.engine = AnswerEngine::gemini,
     .id = "gemini",
     .label = "Gemini",
     .alias = "google",
     .vendor = "",
     .key_header = KeyHeader::x_goog_api_key,
     .key = &ProbeSettings::probe_gemini_key,
     .model = &ProbeSettings::probe_gemini_model,
     .endpoint = &ProbeSettings::probe_gemini_endpoint,
     .key_field = "probe_gemini_key",
     .model_field = "probe_gemini_model",
     .endpoint_field = "probe_gemini_endpoint",
     .default_model = "gemini-3.8-flash",
     .base = nullptr,
     .path = "",
     .default_endpoint = "https://generativelanguage.googleapis.com/v1beta/interactions",
     .key_label = "Gemini API key",
     .key_form = "AIza…",
     .endpoint_hint = "Gemini with Google Search grounding is the closest API path to Google's "
                      "own answer surface (AI Overviews, AI Mode). Close, not identical."},
});

namespace detail {
consteval bool rows_follow_the_enumeration() {
  for (std::size_t i = 0; i < kEngineRows.size(); ++i) {
    const EngineRow& row = kEngineRows[i];
    if (static_cast<std::size_t>(row.engine) != i) return false;
    // Exactly one of a fixed base and an endpoint field.
    if ((row.base == nullptr) == row.endpoint_field.empty()) return false;
    if ((row.endpoint == nullptr) != row.endpoint_field.empty()) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::rows_follow_the_enumeration(),
              "the engine rows must follow AnswerEngine's order, each with a base or an endpoint");

constexpr auto describe(tavro::codec::type_t<AnswerEngine>) {
  using namespace tavro::codec;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return enumeration<AnswerEngine>("AnswerEngine",
                                     variant(kEngineRows[I].id, kEngineRows[I].label)...);
  }
  (std::make_index_sequence<kEngineRows.size()>{})
      .in("tavro_mox::visibility")
      .doc("An answer engine the citation probe asks (each variant's text is its name).");
}

// Every engine, in the fixed order.
inline constexpr auto kEngines = tavro::codec::enumerators<AnswerEngine>;

// The row of an engine.
[[nodiscard]] constexpr const EngineRow& engine_row(AnswerEngine engine) {
  return kEngineRows[static_cast<std::size_t>(engine)];
}

// What the interface reads of an engine's row (the generated `ANSWER_ENGINES`).
struct AnswerEngineInfo {
  AnswerEngine id = AnswerEngine::chatgpt;
  std::string label;
  std::string vendor;
  std::string key_field;
  std::string key_label;
  std::string key_form;
  std::string model_field;
  std::string default_model;
  std::string endpoint_field;
  std::string default_endpoint;
  std::string endpoint_hint;
};

constexpr auto describe(tavro::codec::type_t<AnswerEngineInfo>) {
  using namespace tavro::codec;
  using I = AnswerEngineInfo;
  return record<I>(
             "AnswerEngineInfo", field<&I::id>("id"), field<&I::label>("label"),
             field<&I::vendor>("vendor",
                               doc("The AI agent's provider whose key it borrows, \"\" for none.")),
             field<&I::key_field>("key_field", doc("The settings field of its key.")),
             field<&I::key_label>("key_label"),
             field<&I::key_form>("key_form", doc("The key's form, the key field's placeholder.")),
             field<&I::model_field>("model_field"), field<&I::default_model>("default_model"),
             field<&I::endpoint_field>("endpoint_field",
                                       doc("\"\" when the engine's address is fixed.")),
             field<&I::default_endpoint>("default_endpoint"),
             field<&I::endpoint_hint>("endpoint_hint"))
      .in("tavro_mox::visibility")
      .doc("An answer engine of the citation probe, in the fixed order of every engine list.");
}

// Every row as the interface reads it, in the fixed order.
[[nodiscard]] std::vector<AnswerEngineInfo> answer_engine_infos();

// Where a message names an engine that a stored row names but this build does not know.
inline constexpr std::string_view kUnknownEngineName = "The engine";

// What is needed to ask one engine.
struct EngineCredentials {
  AnswerEngine engine = AnswerEngine::chatgpt;
  std::string key;       // trimmed, never empty in a produced record
  std::string model;     // as stored
  std::string endpoint;  // the request URL of an engine with an endpoint field; empty otherwise
};

// The row's id: "chatgpt", "claude", "perplexity", "gemini".
[[nodiscard]] std::string_view engine_id(AnswerEngine engine);
// The row's label: "ChatGPT", "Claude", "Perplexity", "Gemini".
[[nodiscard]] std::string_view display_name(AnswerEngine engine);
// The display name of a stored engine text, "The engine" when it names none.
[[nodiscard]] std::string_view display_name_of(std::string_view stored);

// The engine a name stands for (trimmed, ASCII case ignored): a row's id or alias
// ("openai"/"chatgpt", "claude"/"anthropic", "perplexity", "gemini"/"google"); none for anything
// else.
[[nodiscard]] std::optional<AnswerEngine> engine_from_name(std::string_view name);
// The engines the names stand for, in the order given; names of no engine are dropped.
[[nodiscard]] std::vector<AnswerEngine> engines_from_names(const std::vector<std::string>& names);

// The engine's own key trimmed, else the main AI key (trimmed) when the main provider is exactly
// `vendor` (never for an empty `vendor`), else "".
[[nodiscard]] std::string engine_key(const ProbeSettings& settings, std::string_view own_key,
                                     std::string_view vendor);

// The engines that have a key, in the fixed order.
[[nodiscard]] std::vector<EngineCredentials> available_engines(const ProbeSettings& settings);

// `probe_engines_available`: the ids of the engines that have a key.
tavro::rt::Task<std::vector<std::string>> probe_engines_available(Services services);

}  // namespace tavro_mox::visibility
