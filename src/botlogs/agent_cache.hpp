#pragma once

// The crawler registry's classification of user agents, remembered: the lines of a log repeat
// the same few agents over and over, so a memo of 4,096 agents answers most lines with one hash
// and one comparison instead of a pass of the classifier. Each set holds two agents: a newcomer
// takes the second place and moves to the first when it is met again, so the long tail of agents
// seen once never pushes out the agents that fill the log. Owned by one reading of one log.
//
// No token or hint the classifier looks for holds a digit, so two agents that differ only in
// their digits are classified alike: the memo keys agents with every ASCII digit read as "0",
// and the thousands of browser versions in a log (Chrome/120.0.6099.109, ...) share one entry.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "tavro/text.hpp"
#include "web/site/crawlers.hpp"

namespace tavro_mox::botlogs {

namespace detail {

constexpr bool holds_a_digit(std::string_view text) {
  return std::ranges::any_of(text, tavro::text::is_ascii_digit);
}

constexpr bool classifier_reads_no_digits() {
  for (const web::site::KnownBot& bot : web::site::KNOWN_BOTS) {
    if (holds_a_digit(bot.ua_token)) return false;
  }
  for (const std::string_view hint : web::site::kBotHints) {
    if (holds_a_digit(hint)) return false;
  }
  return true;
}

}  // namespace detail

class AgentCache {
  static_assert(detail::classifier_reads_no_digits(),
                "agents are memoised with their digits folded: no pattern may hold a digit");

 public:
  AgentCache() : sets_(std::make_unique<Set[]>(kSets)) {}

  web::site::AgentClass classify(std::string_view agent) {
    if (agent.size() > kMaxAgent) return web::site::classify_agent(agent);
    const Key key(agent);
    Set& set = sets_[key.hash() & (kSets - 1)];
    const Slot& first = set.slots[set.first];
    if (first.holds(key)) return first.result;
    Slot& second = set.slots[set.first ^ 1];
    if (!second.holds(key)) {
      second.key = key;
      second.result = web::site::classify_agent(agent);
      return second.result;
    }
    set.first ^= 1;
    return second.result;
  }

 private:
  static constexpr std::size_t kSets = 2048;
  static constexpr std::size_t kMaxAgent = 248;

  // An agent as the memo keys it: its length and its bytes eight at a time, each ASCII digit
  // read as "0", zeros past its end.
  struct Key {
    std::size_t size = kMaxAgent + 1;  // matches no agent
    std::array<std::uint64_t, kMaxAgent / 8> words{};

    Key() = default;
    explicit Key(std::string_view agent) : size(agent.size()) {
      for (std::size_t at = 0; at < agent.size(); at += 8) words[at / 8] = folded_word(agent, at);
    }

    [[nodiscard]] std::size_t word_count() const { return (size + 7) / 8; }

    // Every word, so that agents that differ only in the middle do not crowd into one set; two
    // lanes, the even and the odd words, so that the multiplications overlap.
    [[nodiscard]] std::uint64_t hash() const {
      constexpr std::uint64_t kMix = 0xFF51AFD7ED558CCDULL;
      std::uint64_t even = size * 0x9E3779B97F4A7C15ULL;
      std::uint64_t odd = size;
      const std::size_t count = word_count();
      std::size_t i = 0;
      for (; i + 2 <= count; i += 2) {
        even = (even ^ words[i]) * kMix;
        odd = (odd ^ words[i + 1]) * kMix;
      }
      if (i < count) even = (even ^ words[i]) * kMix;
      const std::uint64_t h = (even ^ (odd >> 31) ^ odd) * kMix;
      return h ^ (h >> 29);
    }

    friend bool operator==(const Key& a, const Key& b) {
      if (a.size != b.size) return false;
      for (std::size_t i = 0; i < a.word_count(); ++i) {
        if (a.words[i] != b.words[i]) return false;
      }
      return true;
    }
  };

  // The eight bytes of the agent from `at` (zeros past its end), each ASCII digit made "0".
  static std::uint64_t folded_word(std::string_view agent, std::size_t at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t word = 0;
    if (at + 8 <= agent.size()) {
      std::memcpy(&word, agent.data() + at, 8);
    } else if (agent.size() >= 8) {
      // The agent's last eight bytes, those before `at` shifted out.
      std::memcpy(&word, agent.data() + agent.size() - 8, 8);
      word >>= 8 * (at + 8 - agent.size());
    } else {
      std::memcpy(&word, agent.data() + at, agent.size() - at);
    }
    // 0x80 in every byte from "0" to "9", exactly: the low seven bits of each byte are compared
    // with both ends without a carry or borrow crossing into the next byte, and bytes with their
    // top bit set are left out. A digit is "0" with its low four bits cleared.
    const std::uint64_t low = word & (kOnes * 0x7F);
    const std::uint64_t digits = (kOnes * (0x7F + '9' + 1) - low) & ~word
                                 & (low + kOnes * (0x7F - ('0' - 1))) & (kOnes * 0x80);
    return word & ~((digits >> 7) * 0x0F);
  }

  struct Slot {
    Key key;
    web::site::AgentClass result;

    [[nodiscard]] bool holds(const Key& agent) const { return key == agent; }
  };

  // Two slots; `first` names the one met again last, the other takes newcomers.
  struct Set {
    std::array<Slot, 2> slots;
    std::uint8_t first = 0;
  };

  std::unique_ptr<Set[]> sets_;
};

}  // namespace tavro_mox::botlogs
