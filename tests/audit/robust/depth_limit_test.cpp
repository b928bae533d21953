// Markup nested deeper than the parser's limit is flattened before parsing, so that its cost
// stays linear; every page nested less deeply reaches the parser exactly as written.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "page/html/document.hpp"
#include "page/html/prescan.hpp"
#include "page/html/selector.hpp"
#include "support/fixture.hpp"

namespace tavro_mox::page::html {
namespace {

using tavro_mox::testing::repeat;

// The number of elements on the way from the root element down to the deepest one.
std::size_t max_depth(const Document& doc) {
  std::unordered_map<const void*, std::size_t> depth_of;
  std::size_t deepest = 0;
  for (Node at = doc.root(); at; at = at.next_in(doc.root())) {
    if (!at.is_element()) continue;
    const auto parent = depth_of.find(at.parent().raw());
    const std::size_t depth = parent == depth_of.end() ? 1 : parent->second + 1;
    depth_of[at.raw()] = depth;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

TEST(DepthLimit, LeavesPagesOfOrdinaryDepthAlone) {
  std::vector<std::string> pages;
  for (const char* dir : {"tests/audit/analyzer", "tests/page/extract"}) {
    for (const auto& entry : std::filesystem::directory_iterator(testing::source_path(dir))) {
      if (entry.path().extension() == ".html") pages.push_back(testing::read_file(entry.path()));
    }
  }
  ASSERT_GE(pages.size(), 4u);
  // Markup whose elements are closed by the parser, not by end tags: it never deepens the tree.
  pages.push_back("<ul>" + repeat("<li>item <p>para", 5000) + "</ul>");
  pages.push_back("<dl>" + repeat("<dt>term<dd>definition", 5000) + "</dl>");
  pages.push_back("<table>" + repeat("<tr><td>a<td>b<th>c", 5000) + "</table>");
  pages.push_back("<select>" + repeat("<option>x<optgroup>", 5000) + "</select>");
  pages.push_back(repeat("<p>one paragraph <b>bold", 5000));
  pages.push_back(repeat("<a href=/x>link <div>block</div>", 5000));
  pages.push_back(repeat("<form><input name=q>", 5000));
  pages.push_back(repeat("<h2><span>heading</span>", 5000));
  pages.push_back(repeat("<section><div><p>closed</p></div></section>", 5000));
  pages.push_back(repeat("<!-- <div><div><div> --><script>'<div>'</script><textarea><div>", 3000));
  // Real nesting far beyond what pages have is still left alone: 3000 levels of lists.
  pages.push_back(repeat("<ul><li>", 1500) + "deep" + repeat("</li></ul>", 1500));
  pages.push_back(repeat("<div class=\"wrap\" data-x='>'>", 500) + "x");
  for (const std::string& page : pages) {
    EXPECT_EQ(bound_markup(page), std::nullopt) << page.substr(0, 80);
  }
}

TEST(DepthLimit, FlattensWhatIsNestedDeeperAndKeepsTheContent) {
  const struct {
    const char* name;
    std::string page;
  } cases[] = {
      {"divs",
       repeat("<div>", 20000) + "<p>deep words <a href=/in>in</a></p>" + repeat("</div>", 20000)},
      {"self-closed divs", repeat("<div/>", 20000) + "<p>deep words <a href=/in>in</a></p>"},
      {"lists", repeat("<ul><li>", 10000) + "<p>deep words <a href=/in>in</a></p>"},
      // At the limit, elements the tree builder closes on its own, and elements left open when
      // their parent's end tag comes: neither lets the tree grow past the limit.
      {"paragraphs at the limit", repeat("<div>", kMaxDepth) + repeat("<p><span><div>x", 3000)
                                      + "<p>deep words <a href=/in>in</a></p>"},
      {"unclosed children", repeat("<div>", kMaxDepth) + repeat("<div><span>y</div>", 3000)
                                + "<p>deep words <a href=/in>in</a></p>"},
      {"sections",
       repeat("<section id=s><blockquote>", 10000) + "<p>deep words <a href=/in>in</a></p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> flat = bound_markup(c.page);
    ASSERT_TRUE(flat.has_value());
    const Document doc = Document::parse(c.page);
    EXPECT_LE(max_depth(doc), kMaxDepth + 8);
    EXPECT_GE(max_depth(doc), kMaxDepth);
    const std::vector<Node> ps = select_all(doc, "p");
    ASSERT_FALSE(ps.empty());
    EXPECT_EQ(all_text(ps.back()), "deep words in");
    const Node a = select_first(doc, "a[href]");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.attr("href"), "/in");
  }
}

TEST(DepthLimit, ContentAfterTheDeepPartStaysInPlace) {
  // Divs nested beyond the limit, then a paragraph after all of them: it must stay a child of the
  // body, not end up inside the divs that were kept.
  const std::string page = "<body>" + repeat("<div>", kMaxDepth + 100) + "<p>inner</p>"
                           + repeat("</div>", kMaxDepth + 100) + "<p id=after>after</p>";
  const Document doc = Document::parse(page);
  const Node after = select_first(doc, "#after");
  ASSERT_TRUE(after);
  EXPECT_EQ(after.parent().name(), "body");
  EXPECT_EQ(all_text(select_first(doc, "p")), "inner");
}

TEST(DepthLimit, ForeignContentDoesNotCount) {
  // svg is parsed without the costly check, so its depth is left alone.
  const std::string svg = repeat("<svg><g>", kMaxDepth) + "<text>t</text>";
  EXPECT_EQ(bound_markup(svg), std::nullopt);
  // An HTML element inside it ends the svg and counts again.
  EXPECT_TRUE(bound_markup(repeat("<svg><g><div>", kMaxDepth + 10)).has_value());
}

TEST(DepthLimit, AttributesPastTheLimitAreLeftOut) {
  std::string tag = "<p id=first";
  for (int i = 0; i < 20000; ++i) tag += fmt::format(" a{}=\"v>\"", i);
  const Document doc = Document::parse(tag + ">text after</p><svg" + tag.substr(2) + "/>");
  const Node p = select_first(doc, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p.attr("id"), "first");
  EXPECT_EQ(p.attr("a254"), "v>");  // the 256th
  EXPECT_FALSE(p.has_attr("a255"));
  EXPECT_EQ(all_text(p), "text after");
  const Node svg = select_first(doc, "svg");
  ASSERT_TRUE(svg);
  EXPECT_FALSE(svg.first_child());  // still self-closed
  // 200 attributes are left alone.
  EXPECT_EQ(bound_markup(tag.substr(0, tag.find(" a199=")) + ">x"), std::nullopt);
}

TEST(AllTexts, MatchesTheTextOfEachElementWhereverTheyNest) {
  for (const std::string& page :
       {std::string(
            "<h1>a<span><h1>b<h1>c</h1></h1>d</span>e</h1><p>x</p><h1></h1><h1>f<b>g</b></h1>"),
        repeat("<h1>q<span>", 1000) + "deep" + repeat("</span>r</h1>", 1000),
        std::string("<p>no headings</p>")}) {
    const Document doc = Document::parse(page);
    const std::vector<Node> h1s = select_all(doc, "h1");
    const std::vector<std::string> texts = all_texts(h1s);
    ASSERT_EQ(texts.size(), h1s.size());
    for (std::size_t i = 0; i < h1s.size(); ++i) EXPECT_EQ(texts[i], all_text(h1s[i])) << i;
  }
}

}  // namespace
}  // namespace tavro_mox::page::html
