/*
 * Turns provider tools into the JSON a request carries. The model id decides between two dated
 * versions of the web tools, while optional settings are written only when set, so an absent one
 * leaves no member behind.
 */
#include "tavro_ai/provider_tool.hpp"

#include <array>

namespace tavro_ai {

// Prefixes let longer ids match: "claude-sonnet-5-5" is covered by "claude-sonnet-5", while
// "claude-opus-4-5" matches none and gets the older tools. A generation missing from the list also
// counts as older.
bool newer_claude_model(std::string_view model) {
  constexpr std::array<std::string_view, 6> kNewer = {
      "claude-opus-4-6", "claude-opus-4-7",   "claude-opus-4-8",
      "claude-opus-5",   "claude-sonnet-4-6", "claude-sonnet-5",
  };
  for (std::string_view prefix : kNewer) {
    if (model.starts_with(prefix)) return true;
  }
  return false;
}

Json user_location_json(const UserLocation& location) {
  Json out = {{"type", "approximate"}};
  if (location.city) out["city"] = *location.city;
  if (location.region) out["region"] = *location.region;
  if (location.country) out["country"] = *location.country;
  if (location.timezone) out["timezone"] = *location.timezone;
  return out;
}

Json ProviderTool::anthropic_spec(std::string_view model) const {
  const bool newer = newer_claude_model(model);
  if (const auto* search = web_search()) {
    Json out = {{"type", newer ? "web_search_20260209" : "web_search_20250305"},
                {"name", "web_search"}};
    if (search->max_uses) out["max_uses"] = *search->max_uses;
    if (!search->allowed_domains.empty()) out["allowed_domains"] = search->allowed_domains;
    if (!search->blocked_domains.empty()) out["blocked_domains"] = search->blocked_domains;
    if (search->user_location) out["user_location"] = user_location_json(*search->user_location);
    return out;
  }
  if (const auto* fetch = web_fetch()) {
    Json out = {{"type", newer ? "web_fetch_20260209" : "web_fetch_20250910"},
                {"name", "web_fetch"}};
    if (fetch->max_uses) out["max_uses"] = *fetch->max_uses;
    if (!fetch->allowed_domains.empty()) out["allowed_domains"] = fetch->allowed_domains;
    return out;
  }
  // Reached only for code execution, the one kind left; its version does not depend on the model.
  return {{"type", "code_execution_20260120"}, {"name", "code_execution"}};
}

}  // namespace tavro_ai
