/*
 * Renders errors as sentences and masks secrets in their texts. display() picks the sentence by
 * kind and fills in the fields that kind carries; concealing() runs conceal() over a copy, so the
 * original error keeps its text.
 */
#include "tavro_ai/error.hpp"

namespace tavro_ai {

std::string Error::display() const {
  switch (kind_) {
    case Kind::Http:
      return fmt::format("http error: {}", text_);
    case Kind::Api:
      return fmt::format("api error {}: {}", number_, text_);
    case Kind::MissingKey:
      return fmt::format("missing API key for {} (set its env var)", text_);
    case Kind::NotSignedIn:
      return fmt::format("no token for {}: not signed in", text_);
    case Kind::Decode:
      return fmt::format("decode error: {}", text_);
    case Kind::EmptyResponse:
      return "empty response from provider";
    case Kind::ToolFailed:
      return fmt::format("tool `{}` failed: {}", tool_, text_);
    case Kind::MaxSteps:
      return fmt::format("exceeded max steps ({})", number_);
    case Kind::Unsupported:
      return fmt::format("unsupported: {}", text_);
    case Kind::Refused:
      return fmt::format("refused: {}", text_);
    case Kind::NotConfigured:
      return fmt::format("not configured: {}", text_);
    case Kind::TokenBudget:
      return "token budget exceeded";
  }
  return text_;
}

Error Error::concealing(std::span<const std::string> secrets) const {
  // Kind and number carry over unchanged, so the masked error still reports the same status or
  // step limit.
  Error e = *this;
  e.text_ = conceal(std::move(e.text_), secrets);
  e.tool_ = conceal(std::move(e.tool_), secrets);
  return e;
}

std::string conceal(std::string text, std::span<const std::string> secrets) {
  constexpr std::string_view kMask = "•••";
  for (const std::string& secret : secrets) {
    // An empty string is found at every position, so the loop below would insert masks without
    // end.
    if (secret.empty()) continue;
    // The search resumes behind the inserted mask, so a secret that itself occurs in the mask
    // cannot match it again.
    for (auto at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

}  // namespace tavro_ai
