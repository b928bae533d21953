/*
 * Checks the robots.txt parser and the decision whether an agent may fetch a path. Most tests run
 * text through parse_robots_txt and hand the resulting groups to group_for or is_disallowed. A
 * decision takes two steps: one group is picked for the agent, then the longest matching rule
 * within that group decides. Groups are never merged, so an agent with its own group is not bound
 * by the rules under "*". rule_matches is also tested alone, on pattern and path pairs.
 */
#include "web/site/robots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro_mox::web::site {
namespace {

using Strings = std::vector<std::string>;

TEST(Parse, EmptyTextHasNoDirectives) {
  // A rule or sitemap line without a value leaves nothing behind, so such a file counts as empty,
  // just like one that holds comments alone.
  for (std::string_view text :
       {"", "\n\n", "# only a comment\n", "Disallow:\nSitemap:\n", "Foo: bar\nno colon here\n"}) {
    const RobotsTxt file = parse_robots_txt(text);
    EXPECT_TRUE(file.groups.empty()) << text;
    EXPECT_TRUE(file.sitemaps.empty()) << text;
    EXPECT_TRUE(file.empty) << text;
    // With no group to choose from, everything is allowed.
    EXPECT_FALSE(is_disallowed(file.groups, "GPTBot", "/")) << text;
  }
}

TEST(Parse, BuildsGroupsFromAgentRuns) {
  const RobotsTxt file = parse_robots_txt(
      "# site rules\r\n"
      "User-agent: GPTBot\r\n"
      "user-AGENT:  CCBot  # two tokens, one group\r\n"
      "Sitemap: https://example.com/a.xml\r\n"
      "Disallow: /private\r\n"
      "Allow: /private/open\r\n"
      "Crawl-delay: 2.5\r\n"
      "\r\n"
      "User-agent: *\n"
      "DISALLOW: /Admin # comment\n"
      "sitemap:https://example.com/b.xml\n");
  ASSERT_EQ(file.groups.size(), 2u);
  // Both agent lines feed one group because no rule stands between them. Tokens are lowercased for
  // matching, and the delay is kept in milliseconds, so 2.5 becomes 2500.
  EXPECT_EQ(file.groups[0],
            (RobotsGroup{{"gptbot", "ccbot"}, {"/private/open"}, {"/private"}, 2500}));
  // Paths keep their case, unlike agent tokens, and the trailing comment is cut off.
  EXPECT_EQ(file.groups[1], (RobotsGroup{{"*"}, {}, {"/Admin"}, std::nullopt}));
  // Sitemaps belong to the file and not to a group, so they are collected in file order wherever
  // they stand.
  EXPECT_EQ(file.sitemaps, (Strings{"https://example.com/a.xml", "https://example.com/b.xml"}));
  EXPECT_FALSE(file.empty);
}

TEST(Parse, SitemapBetweenAgentLinesDoesNotSplitTheGroup) {
  const RobotsTxt file =
      parse_robots_txt("User-agent: a\nSitemap: /s.xml\nUser-agent: b\nDisallow: /x\n");
  ASSERT_EQ(file.groups.size(), 1u);
  EXPECT_EQ(file.groups[0].agents, (Strings{"a", "b"}));
}

// An empty Disallow does not end the run of agent lines. So b joins a's group, and the rule that
// follows binds both.
TEST(Parse, EmptyRuleValuesAreIgnoredEntirely) {
  const RobotsTxt file =
      parse_robots_txt("User-agent: a\nDisallow:\nUser-agent: b\nDisallow: /x\n");
  ASSERT_EQ(file.groups.size(), 1u);
  EXPECT_EQ(file.groups[0].agents, (Strings{"a", "b"}));
  EXPECT_TRUE(is_disallowed(file.groups, "a", "/x"));
}

TEST(Parse, UnknownKeysKeepTheAgentRun) {
  const RobotsTxt file =
      parse_robots_txt("User-agent: a\nHost: example.com\nUser-agent: b\nDisallow: /\n");
  ASSERT_EQ(file.groups.size(), 1u);
  EXPECT_EQ(file.groups[0].agents, (Strings{"a", "b"}));
}

// Rules ahead of the first agent line are kept in a group without agents. It makes the file
// non-empty, but no agent can select it, so "/y" stays allowed despite "Disallow: /".
TEST(Parse, RulesBeforeAnyAgentFormAGroupNobodySelects) {
  const RobotsTxt file = parse_robots_txt("Disallow: /\nUser-agent: *\nDisallow: /x\n");
  ASSERT_EQ(file.groups.size(), 2u);
  EXPECT_TRUE(file.groups[0].agents.empty());
  EXPECT_FALSE(file.empty);
  EXPECT_FALSE(is_disallowed(file.groups, "anybot", "/y"));
  EXPECT_TRUE(is_disallowed(file.groups, "anybot", "/x"));
}

TEST(Parse, LoneCarriageReturnDoesNotEndALine) {
  const RobotsTxt file = parse_robots_txt("User-agent: *\rDisallow: /\n");
  ASSERT_EQ(file.groups.size(), 1u);
  // The whole text up to the newline is one agent value, lowercased like any other, and no rule
  // comes out of it.
  EXPECT_EQ(file.groups[0].agents, (Strings{"*\rdisallow: /"}));
  EXPECT_TRUE(file.groups[0].disallow.empty());
}

// Delays are seconds turned into milliseconds and capped at 10000. The number must be above zero
// before it is converted: "0.0004" passes and then becomes 0 ms, while "0" is dropped. "1e999"
// overflows to infinity and meets the cap, and "1e-999" underflows to zero and is dropped.
// Anything left over after the number, as in "2s", makes the value invalid.
TEST(Parse, CrawlDelays) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"2.5", 2500},
      {"30", 10000},
      {"10", 10000},
      {"0.0004", 0},
      {"1e0", 1000},
      {"+.5", 500},
      {"3.", 3000},
      {"inf", 10000},
      {"Infinity", 10000},
      {"1e999", 10000},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"soon", std::nullopt},
      {"NaN", std::nullopt},
      {"1e-999", std::nullopt},
      {"2s", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"nan(1)", std::nullopt}};
  for (const auto& [value, delay] : cases) {
    const RobotsTxt file = parse_robots_txt("User-agent: *\nCrawl-delay: " + value + "\n");
    // The agent line alone creates the group, even when the delay is invalid. Without it the index
    // below would be out of range.
    ASSERT_EQ(file.groups.size(), 1u) << value;
    EXPECT_EQ(file.groups[0].crawl_delay_ms, delay) << value;
  }
}

TEST(Parse, LaterValidDelayReplacesEarlierAndInvalidKeepsIt) {
  const RobotsTxt file =
      parse_robots_txt("User-agent: *\nCrawl-delay: 1\nCrawl-delay: 3\nCrawl-delay: x\n");
  EXPECT_EQ(file.groups[0].crawl_delay_ms, 3000u);
}

TEST(GroupFor, PicksTheLongestContainedToken) {
  const RobotsTxt file = parse_robots_txt(
      "User-agent: *\nDisallow: /first-star\n"
      "User-agent: google\nDisallow: /g\n"
      "User-agent: googlebot\nDisallow: /x\n"
      "User-agent: *\nDisallow: /second-star\n");
  const std::span<const RobotsGroup> groups = file.groups;
  // group_for returns a pointer into the groups it was given, so the tests compare addresses. Both
  // "google" and "googlebot" are contained in this agent, and the longer token wins.
  EXPECT_EQ(group_for(groups, "Mozilla/5.0 (compatible; Googlebot/2.1)"), &groups[2]);
  EXPECT_EQ(group_for(groups, "Google-InspectionTool"), &groups[1]);
  EXPECT_EQ(group_for(groups, "SomeBot"), &groups[0]);  // the first * group, not merged
  EXPECT_EQ(group_for({}, "SomeBot"), nullptr);

  // The agent's own group has no rule for "/y", and the "*" groups are not consulted as well.
  EXPECT_FALSE(is_disallowed(groups, "Googlebot/2.1", "/y"));
  EXPECT_TRUE(is_disallowed(groups, "Googlebot/2.1", "/x"));
  EXPECT_FALSE(is_disallowed(groups, "Googlebot/2.1", "/first-star"));
  EXPECT_TRUE(is_disallowed(groups, "SomeBot", "/first-star"));
  EXPECT_FALSE(is_disallowed(groups, "SomeBot", "/second-star"));  // only the first * applies
}

TEST(GroupFor, OrderOfGroupsDoesNotBeatLength) {
  const RobotsTxt file = parse_robots_txt(
      "User-agent: googlebot\nDisallow: /long\nUser-agent: google\nDisallow: /short\n");
  EXPECT_EQ(group_for(file.groups, "googlebot"), &file.groups[0]);
  EXPECT_TRUE(is_disallowed(file.groups, "googlebot", "/long"));
  EXPECT_FALSE(is_disallowed(file.groups, "googlebot", "/short"));
}

TEST(GroupFor, TiesGoToTheEarlierGroup) {
  const RobotsTxt file =
      parse_robots_txt("User-agent: abc\nDisallow: /1\nUser-agent: bcd\nDisallow: /2\n");
  // "abc" and "bcd" are both contained in "abcd" and equally long, so file order decides.
  EXPECT_EQ(group_for(file.groups, "abcd"), &file.groups[0]);
}

// An agent line without a value gives the empty token, which is contained in every agent string.
// At length 0 it loses to a real token such as "gptbot", but it still comes before the "*"
// fallback, even when "*" stands earlier in the file.
TEST(GroupFor, EmptyTokenMatchesEveryAgentBeforeStar) {
  const RobotsTxt file = parse_robots_txt(
      "User-agent: *\nDisallow: /star\nUser-agent:\nDisallow: /empty\n"
      "User-agent: gptbot\nDisallow: /gpt\n");
  EXPECT_EQ(file.groups[1].agents, (Strings{""}));
  EXPECT_EQ(group_for(file.groups, "CCBot"), &file.groups[1]);
  EXPECT_EQ(group_for(file.groups, ""), &file.groups[1]);
  EXPECT_EQ(group_for(file.groups, "GPTBot"), &file.groups[2]);
}

struct DecisionCase {
  std::string name;
  std::string robots;
  std::string agent;
  std::string path;
  bool blocked;
};

class IsDisallowed : public testing::TestWithParam<DecisionCase> {};

TEST_P(IsDisallowed, AppliesTheLongestMatch) {
  const DecisionCase& c = GetParam();
  const RobotsTxt file = parse_robots_txt(c.robots);
  // The text is parsed afresh for each case, so these cases cover the parser, the choice of group
  // and the rule match together.
  EXPECT_EQ(is_disallowed(file.groups, c.agent, c.path), c.blocked);
}

const std::string kGpt = "User-agent: GPTBot\nDisallow: /private\nAllow: /private/open\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, IsDisallowed,
    testing::Values(
        DecisionCase{"DisallowedPrefix", kGpt, "GPTBot", "/private/x", true},
        DecisionCase{"LongerAllowWins", kGpt, "GPTBot", "/private/open/page", false},
        DecisionCase{"NoRuleMatches", kGpt, "GPTBot", "/public", false},
        DecisionCase{"OtherAgentUnaffected", kGpt, "CCBot", "/private/x", false},
        DecisionCase{"AgentCaseIgnored", kGpt, "Mozilla/5.0 gptbot/1.2", "/private", true},
        DecisionCase{"EqualLengthsAllow", "User-agent: *\nDisallow: /a\nAllow: /a\n", "x", "/a/b",
                     false},
        DecisionCase{"LongerDisallowWins", "User-agent: *\nDisallow: /a/\nAllow: /a\n", "x", "/a/b",
                     true},
        DecisionCase{"PathCaseMatters", "User-agent: *\nDisallow: /Admin\n", "x", "/admin/x",
                     false},
        DecisionCase{"PathCaseMattersBlocked", "User-agent: *\nDisallow: /Admin\n", "x", "/Admin/x",
                     true},
        DecisionCase{"NoPercentDecoding", "User-agent: *\nDisallow: /caf%C3%A9\n", "x",
                     "/caf\u00e9", false},
        DecisionCase{"WildcardsCountInLength", "User-agent: *\nAllow: /*.html\nDisallow: /shop/\n",
                     "x", "/shop/a.html", false},
        DecisionCase{"AnchoredDisallow", "User-agent: *\nDisallow: /*.pdf$\n", "x", "/files/a.pdf",
                     true},
        DecisionCase{"AnchoredDisallowWithQuery", "User-agent: *\nDisallow: /*.pdf$\n", "x",
                     "/files/a.pdf?dl=1", false},
        DecisionCase{"QueryPatterns", "User-agent: *\nDisallow: /*?sort=\n", "x",
                     "/list?page=2&sort=asc", false},
        DecisionCase{"QueryPatternsMatch", "User-agent: *\nDisallow: /*?sort=\n", "x",
                     "/list?sort=asc", true},
        DecisionCase{"AllowAllDisallowNothing", "User-agent: *\nAllow: /\n", "x", "/a", false},
        DecisionCase{"StarGroupBlocksUnmatchedAgents",
                     "User-agent: *\nDisallow: /\nUser-agent: googlebot\nDisallow: /x\n", "SomeBot",
                     "/y", true},
        DecisionCase{"NoGroupNoBlock", "User-agent: GPTBot\nDisallow: /\n", "CCBot", "/", false}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

TEST(RuleMatches, Patterns) {
  struct Case {
    std::string_view pattern, path;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"/*.php$", "/index.php", true},
      {"/*.php$", "/index.php?x=1", false},
      {"/*.php$", "/a.php.php", false},  // first occurrence only, no backtracking
      {"/*.php", "/a.php.php", true},
      {"/fish*$", "/fishing", true},
      {"/fish$", "/fish", true},
      {"/fish$", "/fish.html", false},
      {"*", "/anything", true},
      {"*", "", true},
      {"**", "/x", true},
      {"$", "/", false},
      {"$", "", false},
      {"", "/", false},
      {"", "", false},
      {"/fish", "/fish.html", true},
      {"/fish", "/fishheads", true},
      {"/fish", "/Fish", false},
      {"/fish", "/fis", false},
      {"fish", "/fish", false},  // the first piece is a prefix
      {"*fish", "/a/fish", true},
      {"/a*b*c", "/a-c-b-c", true},
      {"/a*b*c", "/a-c-b", false},
      {"/*/b$", "/a/b/b", false},  // "/b" is taken at its first occurrence
      {"/*$", "/", true},
      {"/$", "/", true},
      {"/$", "/a", false},
      {"/a$$", "/a$", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rule_matches(c.path, c.pattern), c.matches) << c.pattern << " on " << c.path;
  }
}

TEST(CloneGroups, IsADeepCopy) {
  RobotsTxt file = parse_robots_txt("User-agent: a\nAllow: /x\nDisallow: /y\nCrawl-delay: 1\n");
  std::vector<RobotsGroup> copy = clone_groups(file.groups);
  EXPECT_EQ(copy, file.groups);
  // Changes to the original's strings and lists must not show in the copy.
  file.groups[0].disallow[0] = "/changed";
  file.groups[0].agents.clear();
  EXPECT_EQ(copy[0], (RobotsGroup{{"a"}, {"/x"}, {"/y"}, 1000}));
}

}  // namespace
}  // namespace tavro_mox::web::site
