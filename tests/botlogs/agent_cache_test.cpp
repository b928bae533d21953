// The memo of agent classifications answers exactly what the classifier answers, whatever the
// order, repetition and length of the agents, and whatever their digits (which it folds).

#include "botlogs/agent_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro_mox::botlogs {
namespace {

TEST(AgentCache, AnswersAsTheClassifierDoes) {
  std::vector<std::string> agents = {
      "", "GPTBot/1.2", "gptbot", "Mozilla/5.0 (compatible; bingbot/2.0)", "ClaudeBot",
      "AdsBot-Google", "curl/8.5.0", std::string(248, 'a') + "GPTBot",
      std::string(249, 'b') + "bot", std::string(4000, 'c') + "ChatGPT-User",
      // Digits beside and between the tokens' letters.
      "GPT0Bot", "GPT9Bot", "gptbot1", "gptbot9", "1ccbot", std::string("\xb0\xb9") + "ccbot",
      "cc0bot"};
  for (int i = 0; i < 3000; ++i) {
    // Many agents that differ only in the middle share sampled bytes and must still be told apart.
    agents.push_back("Mozilla/5.0 " + std::string(i % 40, 'x') + (i % 3 == 0 ? "CCBot" : "Chrome")
                     + "/" + std::to_string(i) + " Safari/537.36");
  }
  AgentCache cache;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < agents.size(); ++i) {
      const std::string& agent =
          agents[(i * 7919 + static_cast<std::size_t>(round) * 31) % agents.size()];
      const web::site::AgentClass got = cache.classify(agent);
      const web::site::AgentClass want = web::site::classify_agent(agent);
      ASSERT_EQ(got.bot, want.bot) << agent;
      ASSERT_EQ(got.bot_like, want.bot_like) << agent;
    }
  }
}

}  // namespace
}  // namespace tavro_mox::botlogs
