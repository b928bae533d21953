/*
 * Exercises the HTML parser and the CSS-like selector on one fixed page, on small snippets and on
 * damaged or very deep input. Selector tests parse a selector text, run it over the document and
 * compare the ids of the matches through the ids helper. The Html and Document tests read names,
 * attributes, text and neighbours from the nodes found, and check that a document survives huge
 * trees, random bytes and the end of the string it was parsed from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/html/document.hpp"
#include "page/html/selector.hpp"
#include "tavro/text.hpp"

namespace page = tavro_mox::page;

namespace {

// The id attributes of the matches, in the order given.
std::string ids(const std::vector<page::html::Node>& nodes) {
  std::string out;
  for (page::html::Node n : nodes) {
    if (!out.empty()) out += ' ';
    // An element without an id shows up as "?", so an unexpected match cannot disappear from the
    // comparison.
    out += std::string(n.attr("id").value_or("?"));
  }
  return out;
}

// The odd spellings are deliberate test data: NAME in capitals, "Alternate" and "Lead" with a
// capital, a double space between classes, hreflang without a value and an empty data-x. Tidying
// them would remove what the selector cases rely on.
constexpr std::string_view kPage = R"(<!doctype html><html><head>
<meta id="m1" name="description" content="d">
<meta id="m2" NAME="robots" content=" noindex ">
<link id="l1" rel="alternate canonical" hreflang="en" href="/a">
<link id="l2" rel="Alternate" hreflang href="/b">
<meta id="m3" property="og:title" content="T">
</head><body>
<div id="content" class="post  entry-content"><p id="p1" class="lead">x</p>
<section id="s1" role="main"><p id="p2" data-x="">y</p></section></div>
<main id="main"><article id="a1"><p id="p3" class="Lead">z</p></article></main>
<my-widget id="w1" class="x"></my-widget>
</body></html>)";

}  // namespace

TEST(Selector, MatchesTheFormsInDocumentOrder) {
  const page::html::Document doc = page::html::Document::parse(kPage);
  struct Case {
    const char* selector;
    const char* expected;
  };
  // An attribute without a value equals the empty string, so hreflang="" finds l2. With ~= the
  // wanted value must be one single word: an empty one, or one with a space in it, matches
  // nothing. Several spaces between parts still mean "inside", and the nesting order counts: the
  // article is inside main, so "article main p" finds nothing.
  const Case cases[] = {
      {"p", "p1 p2 p3"},
      {"P", "p1 p2 p3"},
      {"*[id=p2]", "p2"},
      {"#content", "content"},
      {".lead", "p1"},  // class names are case-sensitive
      {".post.entry-content", "content"},
      {"div.post#content", "content"},
      {"[role=main]", "s1"},
      {"meta[name=robots]", "m2"},  // attribute names ignore case
      {"meta[name=description]", "m1"},
      {"meta[property=\"og:title\"]", "m3"},
      {"link[rel=canonical]", ""},  // "=" is the whole value
      {"link[rel~=\"canonical\"]", "l1"},
      {"link[rel~=\"alternate\"][hreflang]", "l1"},  // values are case-sensitive
      {"link[hreflang]", "l1 l2"},                   // an empty attribute is present
      {"link[hreflang=\"\"]", "l2"},
      {"p[data-x]", "p2"},
      {"p[data-y]", ""},
      {"link[rel~=\"\"]", ""},
      {"link[rel~='alternate canonical']", ""},
      {"#main, #content, h1", "content main"},  // document order, not list order
      {"p, .lead", "p1 p2 p3"},                 // each element once
      {"main p", "p3"},
      {"div section p", "p2"},
      {"div  p", "p1 p2"},
      {"article main p", ""},
      {"my-widget", "w1"},
      {"MY-WIDGET.x", "w1"},
  };
  for (const Case& c : cases) {
    auto selector = page::html::Selector::parse(c.selector);
    // Fatal, since the next line reads the parsed selector; the message names the selector and the
    // parser's own complaint.
    ASSERT_TRUE(selector) << c.selector << ": " << selector.error().display();
    EXPECT_EQ(ids(page::html::select_all(doc, *selector)), c.expected) << c.selector;
  }
  EXPECT_EQ(page::html::select_first(doc, "p").attr("id"), "p1");
  // No match gives an empty node, which tests as false.
  EXPECT_FALSE(page::html::select_first(doc, "h1"));
}

TEST(Selector, RefusesFormsItDoesNotKnow) {
  // Covers child and sibling signs, pseudo-classes, other attribute operators, unclosed brackets
  // and quotes, bare "#" and ".", and empty entries in a list. One bad entry refuses the whole
  // selector rather than being skipped.
  for (const char* text : {"", "  ", "p >", "a > b", "a+b", "p[", "p[x", "p[x=", "p[x^=y]",
                           "p:first-child", ",p", "p,", "#", ".", "p[x=\"y]", "p[x=y"}) {
    EXPECT_FALSE(page::html::Selector::parse(text)) << text;
  }
  const page::html::Document doc = page::html::Document::parse(kPage);
  // Given a text instead of a parsed Selector, the select functions report a bad selector the same
  // way as no match. A caller who needs to tell the two apart has to call Selector::parse first.
  EXPECT_TRUE(page::html::select_all(doc, "p[").empty());
  EXPECT_FALSE(page::html::select_first(doc, "a > b"));
}

TEST(Html, AttributesAndTextFollowHtmlRules) {
  const page::html::Document doc = page::html::Document::parse(
      "<p ID=' x ' Hidden data-a=\"\" class=a>one<b>two</b><!--c-->three</p>");
  const page::html::Node p = page::html::select_first(doc, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p.name(), "p");
  EXPECT_EQ(p.attr("id"), " x ");  // value as written
  // An attribute written without a value reads as an empty string, while a missing one, like
  // data-b below, gives no value at all. The name is found whatever its case on either side.
  EXPECT_EQ(p.attr("HIDDEN"), "");
  EXPECT_EQ(p.attr("data-a"), "");
  EXPECT_FALSE(p.attr("data-b"));
  // Text of nested elements is joined without added spaces, and the comment contributes nothing.
  EXPECT_EQ(page::html::all_text(p), "onetwothree");
  // The snippet has no html or body tag; the parser adds both, so the paragraph has a body parent.
  EXPECT_EQ(doc.root().name(), "html");
  EXPECT_EQ(p.parent().name(), "body");
  EXPECT_EQ(p.first_child().text(), "one");
  // Text nodes are siblings in their own right, so the b element comes after the text "one".
  EXPECT_EQ(p.first_child().next_sibling().name(), "b");
}

TEST(Html, SurvivesHostileInput) {
  // Far deeper than any call stack: the tree is walked and freed without recursion.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<span>";
  deep += "word";
  {
    // The inner braces end the document's life here, so freeing the 100000-level tree is part of
    // what is tested.
    const page::html::Document doc = page::html::Document::parse(deep);
    EXPECT_EQ(page::html::all_text(doc.root()), "word");
    EXPECT_EQ(page::html::select_all(doc, "span").size(), 100000u);
  }
  // Nested block elements cost the parser time per level; a few thousand levels suffice here.
  std::string divs;
  for (int i = 0; i < 5000; ++i) divs += "<div>";
  EXPECT_EQ(page::html::select_all(page::html::Document::parse(divs), "div").size(), 5000u);

  std::string junk;
  // 131 is odd, so every byte value occurs, 16 times each over 4096 steps, including NUL and bytes
  // that are not valid UTF-8.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
  const page::html::Document doc = page::html::Document::parse(junk);
  EXPECT_TRUE(doc.root());
  // Even empty input has a root and a body, so callers get a tree to walk for any of these inputs.
  EXPECT_TRUE(page::html::Document::parse("").root());
  EXPECT_TRUE(page::html::select_first(page::html::Document::parse(""), "body"));
}

namespace tavro_mox::page::html {
namespace {

// Unknown element names point into the parsed text; the document must not depend on the
// caller keeping that text alive.
TEST(Document, OutlivesTheTextItWasParsedFrom) {
  // The string is a temporary that is destroyed at the end of this statement, so all reads below
  // happen after its buffer is gone.
  auto doc = Document::parse(std::string("<body><app-root data-x=\"1\">hi</app-root></body>"));
  const auto found = select_first(doc, "app-root");
  ASSERT_TRUE(found);
  EXPECT_EQ(found.name(), "app-root");
  EXPECT_EQ(found.attr("data-x"), "1");
}

}  // namespace
}  // namespace tavro_mox::page::html
