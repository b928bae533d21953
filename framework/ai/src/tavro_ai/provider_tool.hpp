#pragma once

// Tools that run at the provider, not in the application: web search, web fetch and code
// execution in the provider's sandbox, and their wire forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro_ai/json.hpp"

namespace tavro_ai {

// The user's approximate location, to localise search results; every part may be absent.
struct UserLocation {
  std::optional<std::string> city;
  std::optional<std::string> region;
  std::optional<std::string> country;
  std::optional<std::string> timezone;
};

struct WebSearch {
  std::vector<std::string> allowed_domains;
  std::vector<std::string> blocked_domains;
  std::optional<UserLocation> user_location;
  std::optional<std::uint32_t> max_uses;

  WebSearch& allow(std::string domain) {
    allowed_domains.push_back(std::move(domain));
    return *this;
  }
  WebSearch& block(std::string domain) {
    blocked_domains.push_back(std::move(domain));
    return *this;
  }
  WebSearch& max(std::uint32_t uses) {
    max_uses = uses;
    return *this;
  }
};

struct WebFetch {
  std::vector<std::string> allowed_domains;
  std::optional<std::uint32_t> max_uses;
};

struct CodeExecution {};

class ProviderTool {
 public:
  ProviderTool(WebSearch search) : value_(std::move(search)) {}  // NOLINT: a tool of each kind
  ProviderTool(WebFetch fetch) : value_(std::move(fetch)) {}     // NOLINT
  ProviderTool(CodeExecution code) : value_(code) {}             // NOLINT

  [[nodiscard]] const WebSearch* web_search() const { return std::get_if<WebSearch>(&value_); }
  [[nodiscard]] const WebFetch* web_fetch() const { return std::get_if<WebFetch>(&value_); }
  [[nodiscard]] bool is_code_execution() const {
    return std::holds_alternative<CodeExecution>(value_);
  }

  // The entry of an Anthropic request's "tools" list; the model id picks the tool version.
  [[nodiscard]] Json anthropic_spec(std::string_view model) const;

 private:
  std::variant<WebSearch, WebFetch, CodeExecution> value_;
};

// Whether the model id belongs to the Claude generations that take the newer tool versions
// (a byte-exact prefix test).
[[nodiscard]] bool newer_claude_model(std::string_view model);

// The "user_location" object both providers take: "type" "approximate" and the parts set.
[[nodiscard]] Json user_location_json(const UserLocation& location);

}  // namespace tavro_ai
