/*
 * Checks the crawler table KNOWN_BOTS and the functions that search it. The first tests walk the
 * table itself, fixing its row order and the uniqueness of its keys; the later ones pass user
 * agents, names and robots tokens to the lookups and compare the rows that come back. Row order
 * matters beyond the first test, since LookupsAreExact addresses rows by index and some agents in
 * ClassifiesUserAgents mention several bots at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "web/site/crawlers.hpp"

namespace tavro_mox::web::site {
namespace {

TEST(KnownBots, RowsInTableOrder) {
  std::vector<std::string_view> names;
  for (const KnownBot& bot : KNOWN_BOTS) names.push_back(bot.name);
  // The comparison covers order as well as content, so a row that is added, dropped or moved fails
  // here. The indexes in LookupsAreExact have to change along with it.
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "OAI-SearchBot", "ChatGPT-User", "GPTBot", "Claude-SearchBot", "Claude-User",
                       "ClaudeBot", "PerplexityBot", "Perplexity-User", "Googlebot",
                       "Google-Extended", "Applebot-Extended", "Applebot", "Bingbot", "Amazonbot",
                       "Meta-ExternalAgent", "Bytespider", "CCBot", "cohere-ai", "Diffbot"}));
}

TEST(KnownBots, NamesAndTokensAreUniqueAndRobotsOnlyRowsHaveNoUaToken) {
  std::set<std::string_view> names, tokens;
  int robots_only = 0;
  for (const KnownBot& bot : KNOWN_BOTS) {
    names.insert(bot.name);
    tokens.insert(bot.robots_token);
    if (bot.robots_only) {
      ++robots_only;
      // The expected token is one NUL byte, not an empty view. The length is spelled out because a
      // view built from the bare literal would end at the NUL and have length 0.
      EXPECT_EQ(bot.ua_token, std::string_view("\0", 1)) << bot.name;
      EXPECT_EQ(bot.purpose, BotPurpose::Training) << bot.name;
    }
  }
  // The table has 19 rows, so a set of 19 means that no two rows share a value; one duplicate
  // would leave 18.
  EXPECT_EQ(names.size(), 19u);
  EXPECT_EQ(tokens.size(), 19u);
  EXPECT_EQ(robots_only, 2);
}

TEST(KnownBots, PurposeWordsAndDescriptions) {
  EXPECT_EQ(as_str(BotPurpose::Answers), "answers");
  EXPECT_EQ(as_str(BotPurpose::Training), "training");
  EXPECT_EQ(as_str(BotPurpose::Search), "search");
  EXPECT_EQ(description(BotPurpose::Answers),
            "answering user questions now \u2014 blocking it means absence from those answers");
  EXPECT_EQ(description(BotPurpose::Training),
            "training future models \u2014 blocking it costs no visibility today");
  EXPECT_EQ(description(BotPurpose::Search), "classic search indexing");
}

TEST(KnownBot, ClassifiesUserAgents) {
  struct Case {
    std::string agent;
    std::optional<std::string_view> bot;  // expected row name
    bool bot_like;                        // looks_like_bot, asked when no row claims it
  };
  // Matching ignores ASCII case and finds a token inside longer text: GPTBOT/1.0 is GPTBot and
  // Googlebot-Image is Googlebot. An Applebot-Extended agent comes back as the plain Applebot row.
  const std::vector<Case> cases = {
      {"", std::nullopt, false},
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; "
       "+https://openai.com/gptbot)",
       "GPTBot", true},
      {"GPTBOT/1.0", "GPTBot", true},
      {"Mozilla/5.0 (compatible; ChatGPT-User/1.0; uses GPTBot rules)", "ChatGPT-User", true},
      {"Mozilla/5.0 (compatible; Applebot-Extended/0.1)", "Applebot", true},
      {"Claude-SearchBot/1.0 Claude-User ClaudeBot", "Claude-SearchBot", true},
      {"PerplexityBot/1.0 Perplexity-User", "PerplexityBot", true},
      {"Mozilla/5.0 (compatible; Googlebot-Image/1.0)", "Googlebot", true},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "Bingbot", true},
      {"meta-externalagent/1.1", "Meta-ExternalAgent", true},
      {"cohere-ai", "cohere-ai", true},
      {"Google-Extended", std::nullopt, false},
      {"AdsBot-Google (+http://www.google.com/adsbot.html)", std::nullopt, true},
      {"GPTZero/1.0", std::nullopt, true},
      {"SomeCrawler/2", std::nullopt, true},
      {"Baiduspider", std::nullopt, true},
      {"my-ai-agent", std::nullopt, true},
      {"LLMFetcher", std::nullopt, true},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", std::nullopt,
       false},
      // Only ASCII letters fold: a Cyrillic "о" in place of the Latin "o" matches no token.
      {"G\u043e\u043egleb\u043et", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const KnownBot* bot = known_bot(c.agent);
    if (c.bot) {
      // Ends the test on a null row, because the next line dereferences it.
      ASSERT_NE(bot, nullptr) << c.agent;
      EXPECT_EQ(bot->name, *c.bot) << c.agent;
    } else {
      EXPECT_EQ(bot, nullptr) << c.agent;
    }
    // bot_like is compared only when no row was found, so its value in the claimed cases is never
    // checked.
    if (!bot) {
      EXPECT_EQ(looks_like_bot(c.agent), c.bot_like) << c.agent;
    }
  }
}

TEST(KnownBot, LookupsAreExact) {
  // Comparing addresses requires the lookup to return the table's own row, not a copy. Name and
  // robots token are separate keys, each matched by exact case: row 12 is Bingbot by name and
  // bingbot by token.
  EXPECT_EQ(known_bot_by_name("Bingbot"), &KNOWN_BOTS[12]);
  EXPECT_EQ(known_bot_by_name("bingbot"), nullptr);
  EXPECT_EQ(known_bot_by_name("Google-Extended"), &KNOWN_BOTS[9]);
  EXPECT_EQ(known_bot_by_name(""), nullptr);
  EXPECT_EQ(known_bot_by_robots_token("bingbot"), &KNOWN_BOTS[12]);
  EXPECT_EQ(known_bot_by_robots_token("Bingbot"), nullptr);
  EXPECT_EQ(known_bot_by_robots_token("meta-externalagent"), &KNOWN_BOTS[14]);
  EXPECT_EQ(known_bot_by_robots_token("Applebot-Extended"), &KNOWN_BOTS[10]);
  EXPECT_EQ(known_bot_by_robots_token(std::string_view("\0", 1)), nullptr);
}

}  // namespace
}  // namespace tavro_mox::web::site
