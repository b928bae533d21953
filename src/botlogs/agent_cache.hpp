#pragma once

// The crawler registry's classification of user agents, remembered: the lines of a log repeat
// the same few agents over and over, so a memo of 4,096 agents answers most lines with one hash
// and one comparison instead of a pass of the classifier. Each set holds two agents: a newcomer
// takes the second place and moves to the first when it is met again, so the long tail of agents
// seen once never pushes out the agents that fill the log. Owned by one reading of one log.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "web/site/crawlers.hpp"

namespace tavro_mox::botlogs {

class AgentCache {
 public:
  AgentCache() : slots_(std::make_unique<Slot[]>(2 * kSets)) {}

  web::site::AgentClass classify(std::string_view agent) {
    if (agent.size() > kMaxAgent) return web::site::classify_agent(agent);
    Slot* set = &slots_[(hash(agent) & (kSets - 1)) * 2];
    if (set[0].holds(agent)) return set[0].result;
    if (set[1].holds(agent)) {
      std::swap(set[0], set[1]);
      return set[0].result;
    }
    set[1].result = web::site::classify_agent(agent);
    set[1].size = agent.size();
    if (!agent.empty()) std::memcpy(set[1].text.data(), agent.data(), agent.size());
    return set[1].result;
  }

 private:
  static constexpr std::size_t kSets = 2048;
  static constexpr std::size_t kMaxAgent = 248;

  struct Slot {
    std::size_t size = kMaxAgent + 1;  // matches no agent
    web::site::AgentClass result;
    std::array<char, kMaxAgent> text;

    [[nodiscard]] bool holds(std::string_view agent) const {
      return size == agent.size()
             && (agent.empty() || std::memcmp(text.data(), agent.data(), agent.size()) == 0);
    }
  };

  // Every byte of the agent, eight at a time: agents that differ only in a version number in
  // their middle (most browsers' do) must not crowd into the same set.
  static std::uint64_t hash(std::string_view agent) {
    std::uint64_t h = agent.size() * 0x9E3779B97F4A7C15ULL;
    const auto mix = [&h](std::uint64_t word) { h = (h ^ word) * 0xFF51AFD7ED558CCDULL; };
    std::size_t at = 0;
    for (; at + 8 <= agent.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, agent.data() + at, 8);
      mix(word);
    }
    if (at < agent.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, agent.data() + at, agent.size() - at);
      mix(word);
    }
    return h ^ (h >> 29);
  }

  std::unique_ptr<Slot[]> slots_;
};

}  // namespace tavro_mox::botlogs
