/*
 * Answers which abilities agents may call, which need confirmation and which call limit applies,
 * by matching names against the configured patterns.
 */
#include "tavro/mcp/settings.hpp"

#include <algorithm>

#include "tavro/policy.hpp"

namespace tavro::mcp {

bool matches_any(const std::vector<std::string>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return security::pattern_matches(p, name); });
}

nlohmann::json Mcp::describe_ability(const Mcp* settings, std::optional<std::string_view> ability) {
  if (settings == nullptr || !ability || !matches_any(settings->allowed_, *ability)) return nullptr;
  return nlohmann::json{{"confirm", matches_any(settings->confirm_, *ability)}};
}

bool Mcp::needs_confirmation(std::string_view ability) const {
  return matches_any(confirm_, ability);
}

Limit Mcp::limit_for(std::string_view name) const {
  // Searched from the last added, so a later limit overrides an earlier one: with "*" at 60 calls
  // and then "notes.*" at 5, "notes.add" gets 5.
  for (auto it = limits_.rbegin(); it != limits_.rend(); ++it) {
    if (security::pattern_matches(it->first, name)) return it->second;
  }
  return {};
}

}  // namespace tavro::mcp
