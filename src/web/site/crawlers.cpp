#include "web/site/crawlers.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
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

namespace {

// Every token and hint is at least three bytes long and starts with a trigram that the matcher
// looks for: at each position of the agent the next three bytes, each folded with `| 0x20`
// (which lower-cases ASCII letters and maps a few punctuation bytes onto others), are hashed
// into a small bitmap that says whether some pattern starts with such a trigram, and only then
// are the patterns themselves compared, ASCII case ignored. Folding and hashing only ever add
// candidates; the comparison decides. No position depends on the one before, so the loop runs at
// the speed of its loads.
class AgentMatcher {
 public:
  AgentMatcher() {
    for (std::size_t row = 0; row < KNOWN_BOTS.size(); ++row) {
      if (!KNOWN_BOTS[row].robots_only) add(KNOWN_BOTS[row].ua_token, row, false);
    }
    for (std::size_t hint = 0; hint < kBotHints.size(); ++hint) add(kBotHints[hint], hint, true);
  }

  AgentClass classify(std::string_view agent) const {
    std::uint32_t rows = 0;
    std::uint32_t hints = 0;
    const auto candidate = [&](std::size_t i, std::uint32_t trigram) {
      const std::uint32_t h = hash(trigram);
      if ((filter_[h >> 6] >> (h & 63) & 1) == 0) return;
      const std::string_view rest = agent.substr(i);
      for (const Pattern& p : patterns_) {
        if (p.trigram != trigram || !starts_with_folded(rest, p.text)) continue;
        (p.hint ? hints : rows) |= std::uint32_t{1} << p.index;
      }
    };
    const char* data = agent.data();
    std::size_t i = 0;
    for (; i + 4 <= agent.size(); ++i) {
      std::uint32_t word;
      std::memcpy(&word, data + i, 4);
      candidate(i, (word | 0x20202020u) & 0xFFFFFFu);
    }
    for (; i + 3 <= agent.size(); ++i) candidate(i, trigram_at(data + i));
    AgentClass out;
    if (rows != 0) out.bot = &KNOWN_BOTS[static_cast<std::size_t>(std::countr_zero(rows))];
    out.bot_like = hints != 0;
    return out;
  }

 private:
  struct Pattern {
    std::string_view text;
    std::uint32_t trigram;
    std::uint8_t index;  // the registry row, or the position in kBotHints
    bool hint;
  };

  // The folded bytes p[0], p[1], p[2] in the order a little-endian load puts them.
  static_assert(std::endian::native == std::endian::little, "the word loads read little-endian");
  static std::uint32_t trigram_at(const char* p) {
    const auto fold = [](char c) { return static_cast<unsigned char>(c) | 0x20u; };
    return fold(p[0]) | (fold(p[1]) << 8) | (fold(p[2]) << 16);
  }
  static std::uint32_t hash(std::uint32_t trigram) { return (trigram * 0x9E3779B1u) >> 20; }

  static bool starts_with_folded(std::string_view text, std::string_view lower_pattern) {
    if (text.size() < lower_pattern.size()) return false;
    for (std::size_t j = 0; j < lower_pattern.size(); ++j) {
      if (ascii_lower(text[j]) != lower_pattern[j]) return false;
    }
    return true;
  }

  void add(std::string_view text, std::size_t index, bool hint) {
    const std::uint32_t trigram = trigram_at(text.data());
    const std::uint32_t h = hash(trigram);
    filter_[h >> 6] |= std::uint64_t{1} << (h & 63);
    patterns_.push_back({text, trigram, static_cast<std::uint8_t>(index), hint});
  }

  std::array<std::uint64_t, 64> filter_{};  // 4096 bits, one per trigram hash
  std::vector<Pattern> patterns_;
};

const AgentMatcher& matcher() {
  static const AgentMatcher m;
  return m;
}

}  // namespace

AgentClass classify_agent(std::string_view user_agent) {
  return matcher().classify(user_agent);
}

const KnownBot* known_bot(std::string_view user_agent) {
  return classify_agent(user_agent).bot;
}

bool looks_like_bot(std::string_view user_agent) {
  return classify_agent(user_agent).bot_like;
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
