#pragma once

// The four vendors' reply shapes read into one answer: the model, the answer text, the URLs the
// answer cites and the URLs the engine's search looked at. A reply's error member (and Claude's
// refusal) becomes the engine's failure sentence; every other odd shape only leaves its part
// empty. Pure functions of the parsed reply; object members are visited in name order.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::visibility {

// What one engine answered.
struct EngineAnswer {
  std::string model;  // empty when the reply names none
  std::string text;
  std::vector<std::string> cited;  // distinct, in order of first appearance
  std::vector<std::string> seen;

  friend bool operator==(const EngineAnswer&, const EngineAnswer&) = default;
};

using Parsed = std::expected<EngineAnswer, std::string>;

// Adds the trimmed candidate when it starts with "http" and the list does not hold it yet.
void push_url(std::vector<std::string>& list, std::string_view candidate);
// Appends every "text" string anywhere in the value.
void collect_texts(const nlohmann::json& value, std::string& text);
// Collects "url_citation" URLs as cited and everything inside a search result as seen.
void collect_urls(const nlohmann::json& value, EngineAnswer& answer, bool in_search_result);

[[nodiscard]] Parsed parse_openai(const nlohmann::json& reply);
[[nodiscard]] Parsed parse_claude(const nlohmann::json& reply);
[[nodiscard]] Parsed parse_perplexity(const nlohmann::json& reply);
[[nodiscard]] Parsed parse_gemini(const nlohmann::json& reply);

// The start of an answer as stored: its words joined by single spaces, cut to 500 characters
// and "…" when longer.
[[nodiscard]] std::string excerpt(std::string_view text);

}  // namespace tavro_mox::visibility
