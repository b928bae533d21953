// Link candidates: which targets a source page gets, their matched words, anchors and order,
// and the site-wide words that never count as a match.

#include "links/candidates.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_page.hpp"
#include "links/words.hpp"

namespace tavro_mox::links {
namespace {

using fixtures::page;

// The text says "Plan" while the target's title says "plans", so these two pages match only if
// singular and plural are treated as the same word.
const LinkPage kSource = page("https://example.com/blog", "", "our Pricing Plan suits small teams");
const LinkPage kTarget = page("https://example.com/pricing", "Pricing plans for teams");

TEST(Candidates, MatchedWordsAnchorAndScoreOfOneTarget) {
  const std::vector<LinkPage> pages = {kSource, kTarget};
  // The matched words keep the target's form and the anchor keeps the source's spelling. The score
  // is twice the number of matched words plus the words of the anchor: 2 * 3 + 2 = 8. "for" does
  // not count as a match.
  EXPECT_EQ(candidates_for(pages, {}, 0),
            (std::vector<LinkCandidate>{{{"pricing", "plans", "teams"}, "Pricing Plan", 1, 8}}));
}

TEST(Candidates, TargetsThatAreNeverProposed) {
  struct Case {
    const char* name;
    std::vector<LinkPage> pages;
    WordSet site_wide;
  };
  LinkPage linked = kSource;
  // Written with another scheme, a www prefix and a closing slash, the key still has to equal that
  // of the target, or an existing link would be proposed again.
  linked.link_keys.insert(page_key("http://www.example.com/pricing/"));
  LinkPage noindex = kTarget;
  noindex.noindex = true;
  LinkPage failed = kTarget;
  failed.eligible = false;
  LinkPage failed_source = kSource;
  failed_source.eligible = false;
  // Each row changes one thing about a pair that would otherwise match, so an empty result can be
  // traced to that one rule.
  const Case cases[] = {
      {"the same page under http with a slash",
       {kSource, page("http://example.com/blog/", "Pricing plans for teams")},
       {}},
      {"a page the source links to already", {linked, kTarget}, {}},
      {"only site-wide words shared", {kSource, kTarget}, {"pricing", "plans", "teams"}},
      {"a noindex target", {kSource, noindex}, {}},
      {"a target that failed", {kSource, failed}, {}},
      {"a source that failed", {failed_source, kTarget}, {}},
      {"no shared word", {kSource, page("https://example.com/about", "About us")}, {}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(candidates_for(c.pages, c.site_wide, 0).empty()) << c.name;
}

TEST(Candidates, AHyphenatedAnchorCountsAsOneWord) {
  const std::vector<LinkPage> pages = {page("https://e.com/a", "", "compare pricing-plans today"),
                                       page("https://e.com/b", "Pricing plans")};
  const auto got = candidates_for(pages, {}, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].anchor, "pricing-plans");
  // Two matched words count double, and the hyphenated anchor adds one and not two.
  EXPECT_EQ(got[0].score, 2 * 2 + 1);
}

TEST(Candidates, AnchorsPreferLongerThenLeftmostWindows) {
  struct Case {
    const char* title;
    const char* text;
    const char* anchor;
  };
  // The windows are runs of neighbouring words in the target's title. In the first row "seo guide"
  // comes earlier in the text, but it is no such run, so "local seo" is taken. The anchor is
  // always copied from the source text, with its own case and ending.
  const Case cases[] = {
      {"Guide to local SEO", "our seo guide covers local seo basics", "local seo"},
      {"Guide to local SEO", "a guides page", "guides"},
      {"", "the word kurs alone", ""},     // no title and no heading: no window
      {"The and for", "the and for", ""},  // windows of stop words only are not tried
      {"Røde sko", "Vi selger RØDE SKO her", "RØDE SKO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        find_anchor(page("https://e.com/s", "", c.text), page("https://e.com/t", c.title), {}),
        c.anchor)
        << c.title << " / " << c.text;
  }
  // The heading stands in for an empty title.
  EXPECT_EQ(find_anchor(page("https://e.com/s", "", "about teams here"),
                        page("https://e.com/t", "", "", "Teams"), {}),
            "teams");
}

TEST(Candidates, TheTwelveBestSortedByScoreThenAddress) {
  std::vector<LinkPage> pages = {page("https://e.com/source", "", "widget")};
  // Thirteen equal targets are added in descending order, so the ascending result can only come
  // from sorting by address, and p12 is the one that falls off the end.
  for (int i = 12; i >= 0; --i)
    pages.push_back(page(fmt::format("https://e.com/p{:02}", i), "Widget"));
  const auto got = candidates_for(pages, {}, 0);
  ASSERT_EQ(got.size(), kMaxCandidates);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(pages[got[i].target].url, fmt::format("https://e.com/p{:02}", i));
  }
  // A higher score goes first whatever the address.
  pages.push_back(page("https://e.com/zz", "Widget guide", "", ""));
  // The new target now matches two words with a two-word anchor, 2 * 2 + 2 = 6, against 2 * 1 + 1
  // = 3 for the others, so it leads although its address sorts last.
  pages[0].text = "widget guide";
  EXPECT_EQ(pages[candidates_for(pages, {}, 0).front().target].url, "https://e.com/zz");
}

TEST(Candidates, SiteWideWordsNeedFourPagesAndMoreThanHalf) {
  // "acme" is on every page here, but below four pages no word is treated as site-wide.
  const std::vector<LinkPage> three = {page("a", "Acme shoes"), page("b", "Acme boots"),
                                       page("c", "Acme socks")};
  EXPECT_TRUE(site_wide_words(three).empty());
  // "acme" is on three of four pages, counting the one that has it only in the heading. "blue" is
  // on two, exactly half, which is not enough.
  const std::vector<LinkPage> four = {page("a", "Acme blue shoes"), page("b", "Acme blue boots"),
                                      page("c", "Socks", "", "Acme"), page("d", "Hats")};
  EXPECT_EQ(site_wide_words(four), (WordSet{"acme"}));
}

TEST(Candidates, TheIterationPassesOverPagesWithoutCandidates) {
  const std::vector<LinkPage> pages = {page("https://e.com/about", "About"), kSource, kTarget};
  // The position is the caller's and is moved by each call. The first call skips page 0, answers
  // for page 1 and leaves 2 as the place to resume. The second finds nothing for page 2, whose
  // text is empty, and leaves the position at the end, 3.
  std::size_t next = 0;
  const auto job = next_page_candidates(pages, {}, next);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->source, 1u);
  EXPECT_EQ(job->candidates.size(), 1u);
  EXPECT_EQ(next, 2u);
  EXPECT_FALSE(next_page_candidates(pages, {}, next));
  EXPECT_EQ(next, 3u);
}

}  // namespace
}  // namespace tavro_mox::links
