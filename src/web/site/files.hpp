#pragma once

// The files of a site that every page audit looks at: robots.txt, llms.txt, and what the site
// answers when OpenAI's search crawler asks for the page. Fetching never fails; every problem
// leaves its part absent and its flag as it should read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http/client.hpp"
#include "web/site/llms.hpp"
#include "web/site/robots.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::web::site {

namespace rt = tavro::rt;

// OpenAI's published User-Agent of OAI-SearchBot.
inline constexpr std::string_view kOaiSearchBotUserAgent =
    "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; OAI-SearchBot/1.0; "
    "+https://openai.com/searchbot";

// How much of the AI crawler's answer is read and searched for challenge markers.
inline constexpr std::size_t kAiViewBytes = 16'384;

enum class AiFetchOutcome : std::uint8_t {
  ok = 0,
  blocked = 1,
  challenged = 2,
  limited = 3,
  failed = 4,
};

struct AiCrawlerView {
  std::string url;           // the page URL requested
  std::string bot;           // "OAI-SearchBot"
  std::uint16_t status = 0;  // 0 when no response arrived
  AiFetchOutcome outcome = AiFetchOutcome::failed;

  friend bool operator==(const AiCrawlerView&, const AiCrawlerView&) = default;
};

struct SiteFiles {
  // Empty (no groups, `empty` true) for a 404; absent when not fetched or not readable as text.
  std::optional<web::site::RobotsTxt> robots;
  std::optional<LlmsTxt> llms;
  std::optional<AiCrawlerView> ai_view;
  bool has_robots_txt = false;  // robots.txt answered 2xx
  bool has_llms_txt = false;    // llms.txt answered 2xx and is not an HTML page

  // An independent deep copy, for a page task of a crawl.
  [[nodiscard]] SiteFiles clone() const { return *this; }

  friend bool operator==(const SiteFiles&, const SiteFiles&) = default;
};

// What the AI crawler's answer amounts to, from its status, whether it carried a
// "cf-mitigated" header, and the start of its body.
[[nodiscard]] AiFetchOutcome classify_ai_answer(std::uint16_t status, bool cf_mitigated,
                                                std::string_view body_start);

// Fetches /robots.txt, /llms.txt (both resolved against the page URL) and the page as
// OAI-SearchBot, side by side, each with `http::get`, the limit and the trust of the run (none:
// the page's origin is not one the user entered for it). Abandoning the call stops all three.
rt::Task<SiteFiles> fetch_site_files(web::http::TimeLimit limit, web::url::Url page_url,
                                     web::http::Trust trust = {});

}  // namespace tavro_mox::web::site
