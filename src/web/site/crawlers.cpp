#include "web/site/crawlers.hpp"

#include <string>

#include "tavro/text.hpp"

namespace tavro_mox::web::site {

namespace {

using tavro::text::ascii_lower;

}  // namespace

std::string_view as_str(BotPurpose purpose) {
  switch (purpose) {
    case BotPurpose::Answers:
      return "answers";
    case BotPurpose::Training:
      return "training";
    case BotPurpose::Search:
      return "search";
  }
  return {};
}

std::string_view description(BotPurpose purpose) {
  switch (purpose) {
    case BotPurpose::Answers:
      return "answering user questions now \u2014 blocking it means absence from those answers";
    case BotPurpose::Training:
      return "training future models \u2014 blocking it costs no visibility today";
    case BotPurpose::Search:
      return "classic search indexing";
  }
  return {};
}

const KnownBot* known_bot(std::string_view user_agent) {
  const std::string agent = ascii_lower(user_agent);
  for (const KnownBot& bot : KNOWN_BOTS) {
    if (!bot.robots_only && agent.find(bot.ua_token) != std::string::npos) return &bot;
  }
  return nullptr;
}

bool looks_like_bot(std::string_view user_agent) {
  static constexpr std::string_view kHints[] = {"bot", "crawler", "spider", "-ai",
                                                "ai-", "gpt",     "llm"};
  const std::string agent = ascii_lower(user_agent);
  for (std::string_view hint : kHints) {
    if (agent.find(hint) != std::string::npos) return true;
  }
  return false;
}

const KnownBot* known_bot_by_name(std::string_view name) {
  for (const KnownBot& bot : KNOWN_BOTS) {
    if (bot.name == name) return &bot;
  }
  return nullptr;
}

const KnownBot* known_bot_by_robots_token(std::string_view token) {
  for (const KnownBot& bot : KNOWN_BOTS) {
    if (bot.robots_token == token) return &bot;
  }
  return nullptr;
}

std::vector<std::string_view> blocked_crawlers(const RobotsTxt& robots, std::string_view path,
                                               BotPurpose purpose) {
  std::vector<std::string_view> names;
  for (const KnownBot& bot : KNOWN_BOTS) {
    if (bot.purpose == purpose && !bot.robots_only
        && is_disallowed(robots.groups, bot.robots_token, path)) {
      names.push_back(bot.name);
    }
  }
  return names;
}

}  // namespace tavro_mox::web::site
