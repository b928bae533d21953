/*
 * Checks the text and URL rules that discovery and the crawl rely on, with no server involved:
 * when two addresses are the same page, when two hosts are the same site, which sitemap addresses
 * may be read, how loc values are taken out of a document, and how many URLs may be collected.
 * Most tests walk a table of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crawl/sitemaps.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::crawl {
namespace {

// The key is made from plain text, so relative and even fragment-only input is accepted. The
// fragment has to go before the index name can be seen at the end: /blog/index.php#x becomes
// /blog/index.php, then /blog. Index names match in lower case only, and a query is kept.
TEST(VisitKey, OneKeyPerPage) {
  struct Case {
    const char* url;
    const char* key;
  };
  const Case cases[] = {
      {"https://site.test/blog/#top", "https://site.test/blog"},
      {"https://site.test/blog/index.html", "https://site.test/blog"},
      {"https://site.test/blog", "https://site.test/blog"},
      {"https://site.test/blog/index.htm", "https://site.test/blog"},
      {"https://site.test/blog/index.php#x", "https://site.test/blog"},
      {"https://site.test/", "https://site.test/"},  // a bare origin keeps its slash
      {"https://site.test", "https://site.test"},    // and one written without it keeps that
      {"https://site.test/index.html", "https://site.test/"},
      {"https://site.test/blog/INDEX.HTML", "https://site.test/blog/INDEX.HTML"},
      {"https://site.test/a?q=1#f", "https://site.test/a?q=1"},
      {"/index.html", "/"},
      {"#only", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(visit_key(c.url), c.key) << c.url;
}

// Repeated www labels are all removed, but any other subdomain stays and makes a different site.
TEST(HostKey, LowerCaseWithoutWwwLabels) {
  EXPECT_EQ(host_key("WWW.Example.COM"), "example.com");
  EXPECT_EQ(host_key("www.www.example.com"), "example.com");
  EXPECT_EQ(host_key("blog.example.com"), "blog.example.com");
  EXPECT_TRUE(same_site("www.example.com", "EXAMPLE.com"));
  EXPECT_FALSE(same_site("blog.example.com", "example.com"));
}

TEST(InScopeUrl, SameSiteHttpAndNotLocal) {
  const auto seed = web::url::Url::parse("https://example.com/");
  ASSERT_TRUE(seed);
  struct Case {
    const char* text;
    // An empty value means the address must be refused.
    std::optional<const char*> href;
  };
  // Surrounding spaces are trimmed and the host is lower-cased. Plain http on its default port is
  // accepted under an https seed, and a relative path is refused, not resolved against the seed.
  const Case cases[] = {
      {"  https://example.com/a  ", "https://example.com/a"},
      {"http://WWW.Example.com/b", "http://www.example.com/b"},
      {"https://blog.example.com/", std::nullopt},
      {"https://cdn.other.test/sitemap.xml", std::nullopt},
      // Another port is another origin; a default port written out is the same one.
      {"https://example.com:8443/sitemap.xml", std::nullopt},
      {"https://example.com:443/a", "https://example.com/a"},
      {"ftp://example.com/file", std::nullopt},
      {"/relative", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto url = in_scope_url(c.text, *seed);
    if (c.href) {
      ASSERT_TRUE(url) << c.text;
      EXPECT_EQ(url->href(), *c.href);
    } else {
      EXPECT_FALSE(url) << c.text;
    }
  }
  // A local host is out of scope even when it is the seed's own.
  const auto local = web::url::Url::parse("http://localhost:8080/");
  ASSERT_TRUE(local);
  EXPECT_FALSE(in_scope_url("http://localhost:8080/sitemap.xml", *local));
  const auto loopback = web::url::Url::parse("http://127.0.0.1:8080/");
  ASSERT_TRUE(loopback);
  EXPECT_FALSE(in_scope_url("http://127.0.0.1:8080/sitemap.xml", *loopback));
}

TEST(SitemapLocs, ValuesAndReferences) {
  struct Case {
    const char* document;
    std::vector<std::string> locs;
  };
  // This is a text scan, not XML parsing: tags match in lower case only, and comments and CDATA
  // get no special treatment. References are decoded once, so &amp;lt; gives &lt;. Decimal 233 and
  // hex E9 are the same character, two bytes in UTF-8. Unknown names, surrogates and numbers above
  // 10FFFF stay as written.
  const Case cases[] = {
      {"<urlset><url><loc>  https://a.test/?x=1&amp;y=2 \n</loc></url></urlset>",
       {"https://a.test/?x=1&y=2"}},
      {"<loc>https://a.test/caf&#233;</loc><loc>https://a.test/caf&#xE9;</loc>",
       {"https://a.test/caf\xC3\xA9", "https://a.test/caf\xC3\xA9"}},
      {"<loc>&#X+E9;&#+233;</loc>", {"\xC3\xA9\xC3\xA9"}},
      {"<loc>a&nbsp;b</loc>", {"a&nbsp;b"}},
      {"<loc>&amp;lt;</loc>", {"&lt;"}},
      {"<loc>&lt;&gt;&quot;&apos;</loc>", {"<>\"'"}},
      {"<loc>&#xD800;&#x110000;&#;&#xG1;&amp</loc>", {"&#xD800;&#x110000;&#;&#xG1;&amp"}},
      {"<loc>a&verylongname;</loc>", {"a&verylongname;"}},
      {"<loc> </loc><loc>x</loc>", {"x"}},
      {"<LOC>upper</LOC><loc>unclosed", {}},
      {"<!-- <loc>commented</loc> --><loc><![CDATA[c]]></loc>", {"commented", "<![CDATA[c]]>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sitemap_locs(c.document), c.locs) << c.document;
}

// The larger of 50 and four per page: 12 pages would give 48 and so 50, while 13 give 52.
TEST(UrlCap, FourPerPageAndAtLeastFifty) {
  EXPECT_EQ(url_cap(1), 50u);
  EXPECT_EQ(url_cap(10), 50u);
  EXPECT_EQ(url_cap(13), 52u);
  EXPECT_EQ(url_cap(100), 400u);
}

}  // namespace
}  // namespace tavro_mox::crawl
