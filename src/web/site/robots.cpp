/*
 * Turns the text of a robots.txt into groups of rules and answers from them whether a path is
 * blocked for an agent. The parser holds at most one open group while it walks the lines, and
 * moves it into the result when a new run of agent lines begins or the text ends. A query picks
 * one group, finds the longest Disallow pattern that matches, and then looks for an Allow pattern
 * of at least that length.
 */
#include "web/site/robots.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::web::site {

namespace {

// Applied in floating point before the cast to an integer, which could not hold an infinite or
// huge delay.
constexpr double kMaxCrawlDelayMs = 10'000.0;

using tavro::text::ascii_iequals;
using tavro::text::ascii_lower;
using tavro::text::is_ascii_digit;

// Rough decimal magnitude of a validated decimal text, to tell overflow from underflow when the
// value is out of the range of a double.
bool overflows(std::string_view digits) {
  const std::size_t e = digits.find_first_of("eE");
  const std::string_view mantissa = digits.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  std::string_view integer = mantissa.substr(0, dot);
  while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
  // The power of ten of the first significant digit: "123.4" gives 2, "0.001" gives -3. For
  // "1e400" the sum with the exponent is 400, an overflow; for "0.001e-400" it is -403, an
  // underflow.
  std::int64_t magnitude = 0;
  if (!integer.empty()) {
    magnitude = static_cast<std::int64_t>(integer.size()) - 1;
  } else if (dot != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(dot + 1);
    magnitude =
        -static_cast<std::int64_t>(std::min(fraction.find_first_not_of('0'), fraction.size())) - 1;
  }
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = digits.substr(e + 1);
    bool negative = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      negative = exp[0] == '-';
      exp.remove_prefix(1);
    }
    for (char c : exp) {
      // Capping at each step keeps a long run of exponent digits from overflowing the integer.
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// A decimal floating-point number: an optional sign, then digits with an optional fraction and
// exponent, or "inf", "infinity" or "nan" in any case. Nothing for any other text.
std::optional<double> read_number(std::string_view text) {
  // The sign is taken off here because std::from_chars accepts no leading "+". A second sign fails
  // the digit check below.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (ascii_iequals(text, "inf") || ascii_iequals(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ascii_iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The whole syntax is checked first, since std::from_chars would accept just the 1 of "1e" and
  // stop there. "5." and ".5" pass, "." does not.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The error code does not tell which end of the range was crossed, so overflows() chooses
  // between infinity and zero.
  if (ec == std::errc::result_out_of_range) {
    value = overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Length of the longest pattern of the list that matches the path, or nothing. Patterns no
// longer than the best so far cannot change the answer and are not tried.
std::optional<std::size_t> longest_match(const std::vector<std::string>& patterns,
                                         std::string_view path) {
  std::optional<std::size_t> best;
  for (const std::string& pattern : patterns) {
    if ((!best || pattern.size() > *best) && rule_matches(path, pattern)) best = pattern.size();
  }
  return best;
}

// Whether a pattern of at least `length` bytes matches the path.
bool matches_at_least(const std::vector<std::string>& patterns, std::string_view path,
                      std::size_t length) {
  for (const std::string& pattern : patterns) {
    if (pattern.size() >= length && rule_matches(path, pattern)) return true;
  }
  return false;
}

}  // namespace

RobotsTxt parse_robots_txt(std::string_view text) {
  RobotsTxt out;
  // Rules that come before any User-agent line open a group without agents, which group_for() can
  // never choose.
  std::optional<RobotsGroup> current;
  // True while User-agent lines share one group. An Allow, Disallow or Crawl-delay with a value
  // ends the run; Sitemap and unknown keys do not.
  bool in_agent_lines = false;

  auto close_group = [&] {
    if (current) out.groups.push_back(std::move(*current));
    current.reset();
  };

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = tavro::text::trim_unicode(line.substr(0, line.find('#')));
    // Only the first colon splits the line, so a Sitemap URL keeps its own.
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    const std::string_view key = tavro::text::trim_unicode(line.substr(0, colon));
    const std::string_view value = tavro::text::trim_unicode(line.substr(colon + 1));

    if (ascii_iequals(key, "user-agent")) {
      out.empty = false;
      if (!in_agent_lines) {
        close_group();
        current.emplace();
      }
      current->agents.push_back(ascii_lower(value));
      in_agent_lines = true;
      continue;
    }
    // "Disallow:" with no value leaves no pattern and so blocks nothing.
    if (value.empty()) continue;

    const bool allow = ascii_iequals(key, "allow");
    const bool disallow = ascii_iequals(key, "disallow");
    if (allow || disallow || ascii_iequals(key, "crawl-delay")) {
      out.empty = false;
      if (!current) current.emplace();
      if (allow) {
        current->allow.emplace_back(value);
      } else if (disallow) {
        current->disallow.emplace_back(value);
      } else if (auto seconds = read_number(value); seconds && *seconds > 0) {
        // NaN has already failed the comparison with zero. "2.5" is stored as 2500 and "60" as 10
        // 000; a later line in the same group replaces the value.
        const double ms = std::min(*seconds * 1000.0, kMaxCrawlDelayMs);
        current->crawl_delay_ms = static_cast<std::uint64_t>(ms);
      }
      in_agent_lines = false;
    } else if (ascii_iequals(key, "sitemap")) {
      out.empty = false;
      out.sitemaps.emplace_back(value);
    }
  }
  // No further User-agent line follows to close the last group.
  close_group();
  return out;
}

// The result points into `groups` and is valid only as long as they are.
const RobotsGroup* group_for(std::span<const RobotsGroup> groups, std::string_view agent) {
  const std::string needle = ascii_lower(agent);
  const RobotsGroup* best = nullptr;
  std::size_t best_length = 0;
  const RobotsGroup* fallback = nullptr;
  for (const RobotsGroup& group : groups) {
    // "*" never competes by length. An empty token is found in any agent with length 0, so it
    // comes before "*" but yields to any longer match.
    for (const std::string& token : group.agents) {
      if (token == "*") {
        if (!fallback) fallback = &group;
      } else if (needle.find(token) != std::string::npos && (!best || token.size() > best_length)) {
        best = &group;
        best_length = token.size();
      }
    }
  }
  return best ? best : fallback;
}

bool is_disallowed(std::span<const RobotsGroup> groups, std::string_view agent,
                   std::string_view path) {
  const RobotsGroup* group = group_for(groups, agent);
  if (!group) return false;
  // Lengths count the "*" and "$" of a pattern too. For "/a/b", Disallow "/a" (2) loses to Allow
  // "/a/" (3).
  const auto disallow = longest_match(group->disallow, path);
  if (!disallow) return false;
  // Blocked unless an Allow at least as long as the longest matching Disallow matches too.
  return !matches_at_least(group->allow, path, *disallow);
}

bool rule_matches(std::string_view path, std::string_view pattern) {
  // The call to back() needs a non-empty pattern.
  if (pattern.empty() || pattern == "$") return false;
  const bool anchored = pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);

  std::size_t star = pattern.find('*');
  const std::string_view first = pattern.substr(0, star);
  if (!path.starts_with(first)) return false;
  std::size_t at = first.size();
  while (star != std::string_view::npos) {
    const std::size_t next = pattern.find('*', star + 1);
    const std::string_view piece = pattern.substr(star + 1, next - star - 1);
    if (!piece.empty()) {
      const std::size_t found = path.find(piece, at);
      if (found == std::string_view::npos) return false;
      at = found + piece.size();
    }
    star = next;
  }
  if (!anchored) return true;
  // A star right before the "$" takes whatever is left of the path.
  return pattern.ends_with('*') || at == path.size();
}

std::vector<RobotsGroup> clone_groups(std::span<const RobotsGroup> groups) {
  return {groups.begin(), groups.end()};
}

}  // namespace tavro_mox::web::site
