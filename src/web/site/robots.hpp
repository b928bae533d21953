#pragma once

// robots.txt: reading a file into groups of rules, choosing the group that governs a user agent,
// and deciding whether that group blocks a path by the longest-match rule with "*" wildcards and
// a final "$" anchor. Paths and patterns are compared byte for byte (no case folding, no
// percent-decoding). Nothing here fails: what the reader does not understand it skips.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::web::site {

struct RobotsGroup {
  std::vector<std::string> agents;  // user-agent tokens, ASCII lower-cased; may hold ""
  std::vector<std::string> allow;
  std::vector<std::string> disallow;
  std::optional<std::uint64_t> crawl_delay_ms;  // 0 to 10 000

  friend bool operator==(const RobotsGroup&, const RobotsGroup&) = default;
};

struct RobotsTxt {
  std::vector<RobotsGroup> groups;    // in the order the file opens them
  std::vector<std::string> sitemaps;  // every Sitemap value, in file order
  bool empty = true;                  // the file holds no directive at all

  friend bool operator==(const RobotsTxt&, const RobotsTxt&) = default;
};

// Reads the text of a robots.txt in one pass.
[[nodiscard]] RobotsTxt parse_robots_txt(std::string_view text);

// The group that governs the agent: the one whose token is the longest substring of the
// lower-cased agent (ties to the earlier group), else the first group for "*", else nullptr.
[[nodiscard]] const RobotsGroup* group_for(std::span<const RobotsGroup> groups,
                                           std::string_view agent);

// Whether the path (path, and "?" with the query when there is one) is blocked for the agent:
// the longest matching Disallow beats every shorter matching Allow; equal lengths allow.
[[nodiscard]] bool is_disallowed(std::span<const RobotsGroup> groups, std::string_view agent,
                                 std::string_view path);

// Whether one Allow or Disallow pattern matches the path. Pieces between "*" are found at
// their first occurrence after the previous piece, with no backtracking.
[[nodiscard]] bool rule_matches(std::string_view path, std::string_view pattern);

// A deep copy of a list of groups.
[[nodiscard]] std::vector<RobotsGroup> clone_groups(std::span<const RobotsGroup> groups);

}  // namespace tavro_mox::web::site
