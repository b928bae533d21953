#pragma once

// The registry of the AI crawlers the application knows: how each is named, who runs it, how its
// requests show in an access log, which robots.txt token addresses it and what it fetches pages
// for. The table and its order are fixed; the order decides which row wins when a user agent
// names several crawlers.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "web/site/robots.hpp"

namespace tavro_mox::web::site {

// What a crawler fetches pages for.
enum class BotPurpose { Answers, Training, Search };

// The wire word every record carries: "answers", "training" or "search".
[[nodiscard]] std::string_view as_str(BotPurpose purpose);

// A sentence fragment that explains what blocking such a crawler means.
[[nodiscard]] std::string_view description(BotPurpose purpose);

struct KnownBot {
  std::string_view name;          // display name; the key visits are counted and stored under
  std::string_view operator_;     // the company or project that runs it
  std::string_view ua_token;      // lower case; found anywhere in a lower-cased user agent
  std::string_view robots_token;  // the token robots.txt groups address
  BotPurpose purpose;
  bool robots_only;  // a robots.txt switch only: never sent as a user agent
};

// Robots-only rows carry a single NUL as their user-agent token, which no log line holds.
inline constexpr std::string_view kNoUaToken{"\0", 1};

inline constexpr std::array<KnownBot, 19> KNOWN_BOTS{{
    {"OAI-SearchBot", "OpenAI", "oai-searchbot", "OAI-SearchBot", BotPurpose::Answers, false},
    {"ChatGPT-User", "OpenAI", "chatgpt-user", "ChatGPT-User", BotPurpose::Answers, false},
    {"GPTBot", "OpenAI", "gptbot", "GPTBot", BotPurpose::Training, false},
    {"Claude-SearchBot", "Anthropic", "claude-searchbot", "Claude-SearchBot", BotPurpose::Answers,
     false},
    {"Claude-User", "Anthropic", "claude-user", "Claude-User", BotPurpose::Answers, false},
    {"ClaudeBot", "Anthropic", "claudebot", "ClaudeBot", BotPurpose::Training, false},
    {"PerplexityBot", "Perplexity", "perplexitybot", "PerplexityBot", BotPurpose::Search, false},
    {"Perplexity-User", "Perplexity", "perplexity-user", "Perplexity-User", BotPurpose::Answers,
     false},
    {"Googlebot", "Google", "googlebot", "Googlebot", BotPurpose::Search, false},
    {"Google-Extended", "Google", kNoUaToken, "Google-Extended", BotPurpose::Training, true},
    {"Applebot-Extended", "Apple", kNoUaToken, "Applebot-Extended", BotPurpose::Training, true},
    {"Applebot", "Apple", "applebot", "Applebot", BotPurpose::Search, false},
    {"Bingbot", "Microsoft", "bingbot", "bingbot", BotPurpose::Search, false},
    {"Amazonbot", "Amazon", "amazonbot", "Amazonbot", BotPurpose::Training, false},
    {"Meta-ExternalAgent", "Meta", "meta-externalagent", "meta-externalagent", BotPurpose::Training,
     false},
    {"Bytespider", "ByteDance", "bytespider", "Bytespider", BotPurpose::Training, false},
    {"CCBot", "Common Crawl", "ccbot", "CCBot", BotPurpose::Training, false},
    {"cohere-ai", "Cohere", "cohere-ai", "cohere-ai", BotPurpose::Training, false},
    {"Diffbot", "Diffbot", "diffbot", "Diffbot", BotPurpose::Training, false},
}};

// The substrings that make an agent look like a crawler, ASCII case ignored.
inline constexpr std::array<std::string_view, 7> kBotHints = {"bot", "crawler", "spider", "-ai",
                                                              "ai-", "gpt",     "llm"};

// What one user agent is: the registry row it belongs to and whether it looks like a crawler.
struct AgentClass {
  const KnownBot* bot = nullptr;  // as `known_bot` answers
  bool bot_like = false;          // as `looks_like_bot` answers
};

// Both answers in one pass over the agent, with no allocation: the access-log analysis asks
// this for every line.
[[nodiscard]] AgentClass classify_agent(std::string_view user_agent);

// The first classifiable row (robots-only rows skipped) whose user-agent token occurs in the
// agent with ASCII letters lower-cased; nullptr when none does.
[[nodiscard]] const KnownBot* known_bot(std::string_view user_agent);

// Whether an agent that `known_bot` did not claim still looks like a crawler: one of
// `kBotHints` occurs in it.
[[nodiscard]] bool looks_like_bot(std::string_view user_agent);

// Exact (case-sensitive) lookups over all 19 rows; nullptr when no row matches.
[[nodiscard]] const KnownBot* known_bot_by_name(std::string_view name);
[[nodiscard]] const KnownBot* known_bot_by_robots_token(std::string_view token);

// The names of the known crawlers of the purpose that the file blocks for the path, in registry
// order. Robots-only tokens are never reported.
[[nodiscard]] std::vector<std::string_view> blocked_crawlers(const RobotsTxt& robots,
                                                             std::string_view path,
                                                             BotPurpose purpose);

}  // namespace tavro_mox::web::site
