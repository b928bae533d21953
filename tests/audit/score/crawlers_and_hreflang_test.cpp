/*
 * Checks two separate lookups: which registered crawlers a robots.txt shuts out of a path, and
 * which hreflang annotations a list of link elements carries. The crawler tests parse a robots.txt
 * text and ask for one purpose at a time, comparing the whole list so that a missing, extra or
 * misplaced name shows. The annotation tests give next_attr a cursor and an attribute reader, and
 * call it until it returns nothing.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "audit/score.hpp"
#include "page/hreflang.hpp"
#include "web/site/crawlers.hpp"
#include "web/site/robots.hpp"

namespace tavro_mox::audit {
namespace {

using web::site::BotPurpose;
using Names = std::vector<std::string_view>;

// The group names ClaudeBot first and writes oai-searchbot in lower case, yet the answers follow
// the registry's order and spelling. CCBot is shut out of /private alone, so it joins the Training
// list for /private/x but not for /page.
TEST(BlockedCrawlers, WalksOnePurposeInRegistryOrder) {
  const web::site::RobotsTxt file = web::site::parse_robots_txt(
      "User-agent: ClaudeBot\nUser-agent: oai-searchbot\nUser-agent: GPTBot\n"
      "User-agent: ChatGPT-User\nDisallow: /\n"
      "User-agent: CCBot\nDisallow: /private\n");
  EXPECT_EQ(web::site::blocked_crawlers(file, "/page", BotPurpose::Answers),
            (Names{"OAI-SearchBot", "ChatGPT-User"}));
  EXPECT_EQ(web::site::blocked_crawlers(file, "/page", BotPurpose::Training),
            (Names{"GPTBot", "ClaudeBot"}));
  EXPECT_EQ(web::site::blocked_crawlers(file, "/private/x", BotPurpose::Training),
            (Names{"GPTBot", "ClaudeBot", "CCBot"}));
  EXPECT_EQ(web::site::blocked_crawlers(file, "/page", BotPurpose::Search), Names{});
}

// The wildcard group covers Google-Extended and Applebot-Extended as well, but both are tokens
// that exist in robots.txt only, so neither is listed.
TEST(BlockedCrawlers, NeverReportsRobotsOnlyTokens) {
  const web::site::RobotsTxt file = web::site::parse_robots_txt("User-agent: *\nDisallow: /\n");
  const Names training = web::site::blocked_crawlers(file, "/", BotPurpose::Training);
  EXPECT_EQ(training, (Names{"GPTBot", "ClaudeBot", "Amazonbot", "Meta-ExternalAgent", "Bytespider",
                             "CCBot", "cohere-ai", "Diffbot"}));
  EXPECT_EQ(web::site::blocked_crawlers(file, "/", BotPurpose::Search),
            (Names{"PerplexityBot", "Googlebot", "Applebot", "Bingbot"}));
  EXPECT_EQ(web::site::blocked_crawlers(web::site::parse_robots_txt(""), "/", BotPurpose::Answers),
            Names{});
}

TEST(BlockedCrawlers, AsksWithTheRobotsToken) {
  // The group token "bingbot" is contained in the robots token "bingbot" of the row Bingbot;
  // "google-extended" governs no crawler that fetches pages.
  const web::site::RobotsTxt file = web::site::parse_robots_txt(
      "User-agent: bingbot\nDisallow: /\nUser-agent: Google-Extended\nDisallow: /\n");
  EXPECT_EQ(web::site::blocked_crawlers(file, "/a", BotPurpose::Search), (Names{"Bingbot"}));
  EXPECT_EQ(web::site::blocked_crawlers(file, "/a", BotPurpose::Training), Names{});
}

// A link element of the fixture page: its attributes by name.
using Element = std::map<std::string, std::string>;

// A missing attribute gives nullopt, one that is present but empty gives an empty view. The view
// points into the map's string, so the element has to outlive it.
std::optional<std::string_view> attr(const Element& element, std::string_view name) {
  auto it = element.find(std::string(name));
  if (it == element.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::vector<records::Alternate> collect(const std::vector<Element>& elements) {
  std::vector<records::Alternate> out;
  // next_attr advances this cursor past the elements it has dealt with, including skipped ones, so
  // it must stand at the end once the loop is over.
  auto pos = elements.begin();
  while (auto alternate = page::next_attr(pos, elements.end(), attr)) out.push_back(*alternate);
  EXPECT_EQ(pos, elements.end());
  return out;
}

TEST(NextAttr, CollectsAnnotationsAsAuthored) {
  const std::vector<Element> page = {
      {{"hreflang", " en-GB "}, {"href", "\thttps://example.com/uk/ "}},
      {{"hreflang", "de"}},                        // no href: kept with an empty href
      {{"hreflang", "  "}, {"href", ""}},          // both empty after trimming: skipped
      {{"hreflang", "X-Default"}, {"href", "/"}},  // no case change, no resolution
      {{"hreflang", ""}, {"href", "/fr/"}},        // only the hreflang empty: kept
  };
  EXPECT_EQ(
      collect(page),
      (std::vector<records::Alternate>{
          {"en-GB", "https://example.com/uk/"}, {"de", ""}, {"X-Default", "/"}, {"", "/fr/"}}));
}

TEST(NextAttr, EndsOnAPageWithoutAnnotations) {
  EXPECT_TRUE(collect({}).empty());
  EXPECT_TRUE(collect({{{"hreflang", ""}}, {{"hreflang", " "}, {"href", " "}}}).empty());
}

}  // namespace
}  // namespace tavro_mox::audit
