// The engine vocabulary and which engines have keys, the brand terms of a probe, and the
// matching of cited and seen sources against the probed page and its site.

#include "visibility/matching.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "visibility/brand.hpp"
#include "visibility/engines.hpp"

namespace tavro_mox::visibility {
namespace {

using records::Retrieval;
using Texts = std::vector<std::string>;

// Product and vendor names lead to the same engine, so "openai" and "ChatGPT" are one row's worth
// of meaning. Outer blanks and letter case don't matter; an unknown or empty name gives no engine
// instead of a default one.
TEST(Engines, NamesFromCallersGiveTheirEngine) {
  const struct {
    const char* name;
    std::optional<AnswerEngine> engine;
  } cases[] = {
      {"  ChatGPT \n", AnswerEngine::chatgpt},
      {"openai", AnswerEngine::chatgpt},
      {"Anthropic", AnswerEngine::claude},
      {"claude", AnswerEngine::claude},
      {"perplexity", AnswerEngine::perplexity},
      {"GOOGLE", AnswerEngine::gemini},
      {"gemini", AnswerEngine::gemini},
      {"copilot", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_from_name(c.name), c.engine) << c.name;
  // An unknown id still gets a label that can stand in a sentence, so callers need no check of
  // their own.
  EXPECT_EQ(display_name_of("nope"), "The engine");
  EXPECT_EQ(engine_bases().openai, "https://api.openai.com");  // no stand-in in this process
  EXPECT_EQ(engine_bases().anthropic, "https://api.anthropic.com");
  EXPECT_EQ(display_name_of("gemini"), "Gemini");
}

// Flattens the result to "id=key" texts, so that one comparison covers which engines are there,
// the key each one uses and their order.
std::vector<std::string> available(const ProbeSettings& s) {
  std::vector<std::string> out;
  for (const auto& e : available_engines(s))
    out.push_back(std::string(engine_id(e.engine)) + "=" + e.key);
  return out;
}

// One settings object is changed step by step, and each check inherits what earlier steps set: the
// padded main key stays in place throughout, and only the provider and the engines' own keys vary.
TEST(Engines, OnlyEnginesWithAKeyAreAvailableInTheFixedOrder) {
  ProbeSettings s;
  s.ai_provider = "openai";
  s.ai_api_key = "  main-key \n";
  EXPECT_EQ(available(s), Texts{"chatgpt=main-key"});  // borrowed, trimmed
  s.ai_provider = "OpenAI";
  EXPECT_EQ(available(s), Texts{});  // the vendor word is compared exactly
  s.ai_provider = "anthropic";
  EXPECT_EQ(available(s), Texts{"claude=main-key"});
  s.ai_provider = "gemini";
  s.probe_perplexity_key = " \n ";
  EXPECT_EQ(available(s), Texts{});  // Gemini and Perplexity never borrow; blank is no key
  // The Gemini key is set before the OpenAI one, yet chatgpt comes first below: the order doesn't
  // follow the settings. Perplexity stays out because its key is still blank.
  s.probe_gemini_key = "g";
  s.probe_openai_key = "o";
  EXPECT_EQ(available(s), (Texts{"chatgpt=o", "gemini=g"}));
  // An engine that borrows no key does not borrow it from an agent of no provider either.
  ProbeSettings none;
  none.ai_provider = "";
  none.ai_api_key = "main-key";
  EXPECT_EQ(available(none), Texts{});
}

TEST(BrandTerms, ComeFromProjectOrganisationAndDomain) {
  const struct {
    const char* project;
    const char* org;
    const char* url;
    // The expected terms, compared exactly, spelling included. The first spelling wins: "Acme"
    // absorbs "ACME" and the domain's "acme". The two-letter "Ab" is dropped. From the host alone,
    // foo.bar.com gives "foo" and not "bar", while mail.ibm.com gives neither of its labels.
    Texts terms;
  } cases[] = {
      {"Ab", "", "https://www.example.com/", {}},
      {"Acme", "ACME", "https://acme.test/", {"Acme"}},
      {"acme inc", "Acme Inc", "", {"acme inc"}},
      {"", "", "https://shop.acme.com/x", {"acme"}},
      {"", "", "https://foo.bar.com/", {"foo"}},
      {"", "", "https://blog.acme.io/", {"acme"}},
      {"", "", "https://acme.co.uk/", {"acme"}},
      {"", "", "https://mail.ibm.com/", {}},
      {"", "", "http://localhost:8080/", {}},
      {"", "", "https://ab.io/", {}},
      {"", "", "not a url", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(brand_terms(c.project, c.org, c.url), c.terms) << c.url;
  EXPECT_EQ(page_host("https://WWW.Acme.Test/x"), "acme.test");
  EXPECT_EQ(page_host("mailto:a@acme.test"), std::nullopt);
}

TEST(CanonicalUrl, IgnoresWhatDoesNotNameAnotherPage) {
  EXPECT_EQ(canonical_url("https://www.Acme.test/p/?utm_source=x&b=2&a=1#top"),
            canonical_url("http://acme.test/p?a=1&b=2"));
  // The canonical form has no scheme and is meant for comparing, not for fetching.
  EXPECT_EQ(canonical_url("http://acme.test/p?a=1&b=2"), "acme.test/p?a=1&b=2");
  // Letter case is folded in the host but kept in the path, where it can name another page.
  EXPECT_NE(canonical_url("https://acme.test/P"), canonical_url("https://acme.test/p"));
  // The question mark stays even with no parameters left, and the root's slash goes like any
  // trailing slash.
  EXPECT_EQ(canonical_url("https://acme.test/"), "acme.test?");
  // "UTM_Campaign" goes by its prefix in any case and "ref" by its whole name; "utm" without the
  // underscore and "referrer" merely look similar and stay, sorted by name.
  EXPECT_EQ(canonical_url("https://acme.test/x?UTM_Campaign=1&utm=2&ref=3&referrer=4"),
            "acme.test/x?referrer=4&utm=2");
  // Repeated names are all kept and sorted by value as well, so a=2&a=1 becomes a=1&a=2.
  EXPECT_EQ(canonical_url("https://acme.test/x?b=2&a=2&a=1"), "acme.test/x?a=1&a=2&b=2");
  EXPECT_EQ(canonical_url("https://acme.test/x?q=a+b"),
            canonical_url("https://acme.test/x?q=a%20b"));
  EXPECT_EQ(canonical_url("mailto:a@acme.test"), std::nullopt);
}

TEST(MatchSources, FindsThePageItsSiteAndTheOtherSites) {
  const Texts cited = {"https://rival.test/a", "mailto:x@acme.test", "https://acme.test/other",
                       "https://www.acme.test/page/", "https://acme.test/page?utm_source=ai"};
  const SourceMatch match = match_sources("https://acme.test/page", cited, {});
  // Three links lead to acme.test, but the last equals the second-last once its utm_source is
  // dropped, so the page is listed once, in its first spelling.
  EXPECT_EQ(match.own_cited, (Texts{"https://acme.test/other", "https://www.acme.test/page/"}));
  EXPECT_TRUE(match.exact_page);
  EXPECT_EQ(cited_position("acme.test", cited), 3);  // the mailto address counts as a place
  EXPECT_EQ(competitor_hosts("acme.test", cited), Texts{"rival.test"});
  EXPECT_EQ(cited_position("www.acme.test", {"https://shop.acme.test/"}), 0);
  EXPECT_EQ(competitor_hosts("acme.test", {"https://shop.acme.test/"}), Texts{"shop.acme.test"});
  EXPECT_FALSE(match_sources("https://acme.test/page", {"https://rival.test/"}, {}).exact_page);
}

TEST(ClassifyRetrieval, TellsSeenFromNotSeenFromUnknown) {
  const std::string page = "https://acme.test/p";
  const std::string redirect = "https://vertexaisearch.cloud.google.com/grounding-api-redirect/AAA";
  // A bare redirect link doesn't tell which site was read, so it proves nothing either way. One
  // recognisable foreign site beside it is enough for NotSeen.
  EXPECT_EQ(classify_retrieval(page, false, {redirect}), Retrieval::Unknown);
  EXPECT_EQ(classify_retrieval(page, false, {redirect, "https://rival.test/"}), Retrieval::NotSeen);
  EXPECT_EQ(
      classify_retrieval(page, false, {redirect, "https://rival.test/", "https://acme.test/q"}),
      Retrieval::SeenNotCited);
  EXPECT_EQ(classify_retrieval(page, false, {}), Retrieval::Unknown);
  // The cited flag decides alone, even though the list doesn't hold the page.
  EXPECT_EQ(classify_retrieval(page, true, {"https://rival.test/"}), Retrieval::Cited);
}

// Gemini's grounding chunks cite redirect links on one host of Google's; the site a link stands
// for is the one its chunk's title names, and a link whose title names none stands for no site.
TEST(MatchSources, GroundingLinksStandForTheSiteTheirTitleNames) {
  const std::string redirect = "https://vertexaisearch.cloud.google.com/grounding-api-redirect/";
  const struct {
    const char* title;
    std::string link;
  } links[] = {
      {"acme.test", redirect + "AAA#acme.test"},
      {" WWW.Rival.test ", redirect + "BBB#www.rival.test"},
      {"Acme pricing — plans", redirect + "CCC"},
      {"acme", redirect + "DDD"},
      {"https://acme.test/", redirect + "EEE"},
  };
  const char* ids[] = {"AAA", "BBB", "CCC", "DDD", "EEE"};
  for (std::size_t i = 0; i < std::size(links); ++i) {
    EXPECT_EQ(grounding_link(redirect + ids[i], links[i].title), links[i].link) << links[i].title;
  }
  // Only redirect links take a title's host; an ordinary link already names its site.
  EXPECT_EQ(grounding_link("https://acme.test/page", "rival.test"), "https://acme.test/page");

  const Texts cited = {redirect + "CCC", links[1].link, links[0].link};
  EXPECT_EQ(url_host(links[0].link), "acme.test");
  EXPECT_EQ(url_host(redirect + "CCC"), std::nullopt);
  // The link without a site still takes place 1 and rival.test place 2, which leaves 3 for
  // acme.test.
  EXPECT_EQ(cited_position("acme.test", cited), 3);
  EXPECT_EQ(competitor_hosts("acme.test", cited), Texts{"rival.test"});
  EXPECT_EQ(competitor_hosts("other.test", {redirect + "CCC", redirect + "DDD"}), Texts{});
  const SourceMatch match = match_sources("https://acme.test/pricing", cited, cited);
  EXPECT_EQ(match.own_cited, Texts{links[0].link});
  EXPECT_FALSE(match.exact_page);  // the link does not say which page of the site it is
  EXPECT_EQ(classify_retrieval("https://acme.test/pricing", false, {links[0].link}),
            Retrieval::SeenNotCited);
}

}  // namespace
}  // namespace tavro_mox::visibility
