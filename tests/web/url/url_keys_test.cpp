// The analyser's URL comparison forms, list membership, directive test, list text and the walk
// over relative hreflang targets.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/checks/common.hpp"
#include "audit/checks/international.hpp"
#include "web/intl/language.hpp"
#include "web/url/keys.hpp"

namespace {

using namespace tavro_mox;

// Checks the text forms used to decide whether two URLs mean the same page, then the helpers for
// directive lists, shortened name lists and hreflang targets. normalize_url and url_key both drop
// letter case in the host, trailing slashes and the fragment, but differ in how they write a
// missing query. Input without a usable form gives nullopt, and the callers treat that
// differently: same_url falls back to comparing the texts, while url_listed finds nothing. The
// tests share no state.
TEST(NormalizeUrl, GivesOneFormPerPage) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://Example.COM/a/", "https://example.com/a?"},
      {"https://example.com/a", "https://example.com/a?"},
      {"https://EXAMPLE.com/a#top", "https://example.com/a?"},
      {"https://example.com/a//", "https://example.com/a?"},
      {"https://example.com/", "https://example.com?"},
      {"https://example.com", "https://example.com?"},
      {"https://example.com/a/?x=1", "https://example.com/a?x=1"},
      {"https://example.com/a?", "https://example.com/a?"},
      {"https://user:pw@example.com:8443/a", "https://example.com/a?"},
      {"http://example.com/a", "http://example.com/a?"},
      {"foo://Host/x/", "foo://host/x?"},
      {"mailto:someone@example.com", std::nullopt},
      {"file:///etc/hosts", std::nullopt},
      {"/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(web::url::normalize_url(input), expected);
  }
}

TEST(SameUrl, ComparesFormsOrElseTheTexts) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // When neither side has a form the texts must match exactly, with no trimming and no slash
  // removal, so " /a" differs from "/a". A relative text does not equal an absolute URL, even when
  // the paths agree. Ports are ignored, as in the normalized form.
  const Case cases[] = {
      {"https://example.com/a/", "https://EXAMPLE.com/a#top", true},
      {"https://example.com:8443/a", "https://example.com/a", true},
      {"https://example.com/a", "http://example.com/a", false},
      {"https://example.com/a?x=1", "https://example.com/a?x=2", false},
      {"/a", "/a", true},
      {"/a", "/a/", false},
      {" /a", "/a", false},
      {"/a", "https://example.com/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(web::url::same_url(c.a, c.b), c.same);
  }
}

TEST(UrlKey, WritesTheQueryOnlyWhenPresent) {
  // Here an empty query is kept apart from a missing one: "/blog?" keeps its "?", while "/blog/"
  // becomes "/blog". Surrounding whitespace is trimmed first.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://example.com/blog/", "https://example.com/blog"},
      {"https://example.com/blog?p=2#comments", "https://example.com/blog?p=2"},
      {"https://example.com/blog?", "https://example.com/blog?"},
      {"  https://Example.com/blog/ \n", "https://example.com/blog"},
      {"https://example.com/", "https://example.com"},
      {"guide.html", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(web::url::url_key(input), expected);
  }
}

// Stands in for a record type: url_listed is called on a vector of these, and url is the one
// member it can read.
struct Entry {
  std::string url;
};

TEST(UrlListed, FindsTheUrlByKey) {
  const std::vector<Entry> links = {{"not a url"}, {"https://example.com/guide/"}};
  EXPECT_TRUE(web::url::url_listed(links, "https://EXAMPLE.com/guide#part"));
  EXPECT_TRUE(web::url::url_listed(links, " https://example.com/guide "));
  EXPECT_FALSE(web::url::url_listed(links, "https://example.com/guide?x"));
  EXPECT_FALSE(web::url::url_listed(std::vector<Entry>{}, "https://example.com/guide"));
  // The same text is in the list, yet it is not found, because a text without a key matches
  // nothing.
  EXPECT_FALSE(web::url::url_listed(links, "not a url"));
}

TEST(HasDirective, MatchesPiecesAndCrawlerForms) {
  struct Case {
    const char* list;
    const char* first;
    const char* second;
    bool found;
  };
  // The list is split at commas, and each piece is compared whole, ignoring case and outer
  // whitespace, so "noindexer" and "xnoindex" do not match. Either of the two names is enough. A
  // crawler prefix such as "googlebot:" is passed over, but "max-snippet:0" also has a colon and
  // must match as a name with its value, with or without a space after the colon.
  const Case cases[] = {
      {"index, follow, NoIndex", "noindex", "none", true},
      {"googlebot: noindex", "noindex", "none", true},
      {"none", "noindex", "none", true},
      {"noindexer", "noindex", "none", false},
      {"xnoindex", "noindex", "none", false},
      {"index,follow", "noindex", "none", false},
      {"max-snippet: 0", "nosnippet", "max-snippet:0", true},
      {"max-snippet:-1", "nosnippet", "max-snippet:0", false},
      {"all,\tNOSNIPPET ", "nosnippet", "max-snippet:0", true},
      {"noimageai", "noai", "noimageai", true},
      {"", "noindex", "none", false},
      {",,", "noindex", "none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(audit::checks::has_directive(c.list, c.first, c.second), c.found);
  }
}

TEST(JoinList, ShortensAfterFiveNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(audit::checks::join_list(V{}), "");
  EXPECT_EQ(audit::checks::join_list(V{"a"}), "a");
  EXPECT_EQ(audit::checks::join_list(V{"a", "b", "c", "d", "e"}), "a, b, c, d, e");
  // Five names is the limit: the sixth is replaced by a count of those left out, here 6 - 5 = 1.
  EXPECT_EQ(audit::checks::join_list(V{"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e (+1 more)");
  // The function also accepts string views, not just owned strings.
  EXPECT_EQ(
      audit::checks::join_list(std::vector<std::string_view>{"1", "2", "3", "4", "5", "6", "7"}),
      "1, 2, 3, 4, 5 (+2 more)");
}

TEST(NextRelativeHref, YieldsTheNonAbsoluteTargetsInOrder) {
  const std::vector<records::Alternate> alternates = {
      {"en", "https://example.com/en"}, {"fr", " /fr "}, {"de", ""}, {"es", "https://[bad/"}};
  // The iterator is passed by reference and moved past each target returned, so repeated calls
  // continue the walk. It must come from the same vector as the end iterator.
  auto pos = alternates.begin();
  // The absolute "en" target is skipped and " /fr " comes back trimmed.
  EXPECT_EQ(audit::checks::next_relative_href(pos, alternates.end()), "/fr");
  // An empty target is a real result, so a caller must test for nullopt, not for emptiness, to
  // know when to stop.
  EXPECT_EQ(audit::checks::next_relative_href(pos, alternates.end()), "");
  // Having a scheme is not enough: a target that fails to parse counts as non-absolute.
  EXPECT_EQ(audit::checks::next_relative_href(pos, alternates.end()), "https://[bad/");
  EXPECT_EQ(audit::checks::next_relative_href(pos, alternates.end()), std::nullopt);
  // Calling again at the end is allowed and gives nullopt once more.
  EXPECT_EQ(audit::checks::next_relative_href(pos, alternates.end()), std::nullopt);
}

}  // namespace
