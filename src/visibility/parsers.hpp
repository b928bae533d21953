#pragma once

// The four vendors' reply shapes read into one answer: the model, the answer text, the URLs the
// answer cites and the URLs the engine's search looked at. A reply's error member (and Claude's
// refusal) becomes the engine's failure sentence; every other odd shape only leaves its part
// empty. Pure functions of the parsed reply; object members are visited in name order.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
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

// Web addresses in order of first appearance, each once, with the set that tells in constant
// time whether one is there already: one reply may cite 200,000 of them.
struct UrlList {
  std::vector<std::string> urls;
  std::unordered_set<std::string> held;
};

// An answer while a parser reads it.
struct AnswerDraft {
  std::string model;
  std::string text;
  UrlList cited;
  UrlList seen;

  [[nodiscard]] EngineAnswer finish() &&;
};

// Adds the trimmed candidate when it starts with "http" and the list does not hold it yet.
void push_url(UrlList& list, std::string_view candidate);
// Appends every "text" string anywhere in the value. Recursive: the value is read within the
// bounds of outside JSON (ask.hpp), 128 levels at most.
void collect_texts(const nlohmann::json& value, std::string& text);
// Collects "url_citation" URLs as cited and everything inside a search result as seen; recursive
// within the same bound.
void collect_urls(const nlohmann::json& value, AnswerDraft& answer, bool in_search_result);

[[nodiscard]] Parsed parse_openai(const nlohmann::json& reply);
[[nodiscard]] Parsed parse_claude(const nlohmann::json& reply);
[[nodiscard]] Parsed parse_perplexity(const nlohmann::json& reply);
[[nodiscard]] Parsed parse_gemini(const nlohmann::json& reply);

// The start of an answer as stored: its words joined by single spaces, cut to 500 characters
// and "…" when longer.
[[nodiscard]] std::string excerpt(std::string_view text);

}  // namespace tavro_mox::visibility
