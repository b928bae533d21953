#pragma once

// A page prepared for the judge: fetched on the guarded client, its readable main text taken
// the way an answer engine reads it (at most 24,000 bytes), and the standard judge state for a
// page and a question. A page with too little text to judge is a failure, not an empty state:
// the judge's answers about it would mean nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::jev {

inline constexpr std::string_view kTooLittleText = "the page has too little readable text to judge";
// The fewest words of readable text a page is judged on.
inline constexpr std::size_t kMinJudgedWords = 20;

struct PageText {
  std::string url;    // the final address, after redirects
  std::string title;  // the title element's text, empty when there is none
  std::string text;   // the readable main text

  friend bool operator==(const PageText&, const PageText&) = default;
};

// Fetches `url` (Unicode white space trimmed) within `timeout_seconds` (clamped to 3..120 by the
// client) and prepares it, or says why not: "invalid URL: …", "request failed: …", "HTTP {status}",
// the body reader's own sentence, or `kTooLittleText`. `trust` is the run's trust in the address
// the user entered (a probed page of the user's own may be on a private address).
tavro::rt::Task<std::expected<PageText, std::string>> page_text(std::string url,
                                                                std::uint64_t timeout_seconds,
                                                                web::http::Trust trust = {});

// {"page": {"text", "title", "url"}, "query": question}.
[[nodiscard]] nlohmann::json page_state(std::string_view question, const PageText& page);

}  // namespace tavro_mox::jev
