/*
 * Turns HTML strings and fixtures into reader blocks, plain text and token figures and compares
 * them with fixed results. The ReaderView tests go through view_of, which parses a page and builds
 * the view; they then check which container was chosen, which blocks survived and how the word and
 * token counters add up. The later tests call the text helpers directly: element_text on a
 * selected node, blocks_to_text on hand-made blocks, readable_text on a whole page and next_text
 * on a node list. Oversized, deeply nested and random input is included to pin the limits of the
 * walk.
 */
#include "page/extract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/html/document.hpp"
#include "page/html/selector.hpp"
#include "page/passages.hpp"
#include "support/fixture.hpp"

namespace records = tavro_mox::records;
namespace page = tavro_mox::page;
using tavro_mox::records::Passage;
using tavro_mox::records::ReaderBlock;
using tavro_mox::records::ReaderView;

namespace {

std::string fixture(const char* name) {
  return tavro_mox::testing::read_file(name);
}

// Gives exactly n words separated by single spaces, so a test can sit right on a word limit; n = 0
// gives an empty string.
std::string words(int n, std::string_view word = "word") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += word;
  }
  return out;
}

// The parsed Document is a temporary that is gone after the return, so the view must own its
// strings. The parameter shares its name with the namespace alias, which still works because
// lookup before `::` ignores variables.
records::ReaderView view_of(const std::string& page, std::int64_t page_words = 0) {
  return page::reader_view(page::html::Document::parse(page), page_words);
}

// Joining kind and text lets one vector comparison cover the number, order, kind and content of
// the blocks.
std::vector<std::string> kinds_and_texts(const records::ReaderView& view) {
  std::vector<std::string> out;
  for (const records::ReaderBlock& b : view.blocks) out.push_back(b.kind + ":" + b.text);
  return out;
}

}  // namespace

TEST(ReaderView, ChoosesContainerAndDropsBoilerplate) {
  const records::ReaderView view = view_of(fixture("article.html"), 10);
  EXPECT_EQ(view.source, "article");  // the main element has too few words
  const std::vector<std::string> expected = {
      "p:Article header stays",
      "h2:What is it?",
      "p:"
          + std::string(
              "Lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
              "incididunt ut labore et dolore magna aliqua ut enim ad minim veniam quis nostrud "
              "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat duis aute "
              "irure dolor in reprehenderit in voluptate."),
      "p:First para in item.",
      "p:Second para in item.",
      "li:Plain item",
      "li:Inner one",
      "li:Inner two",
      "quote:Quoted inline",
      "p:Quote para one.",
      "p:Quote para two.",
      "caption:A caption",
      "caption:Cap para",
      "p:Cap para",
      "pre:code here",
      "p:Top story stays",
      "p:upper true stays",
      "p:false stays",
      "p:two roles stay",
      "p:un believ able",
      "p:Why not?",
  };
  EXPECT_EQ(kinds_and_texts(view), expected);
  // Fatal on purpose: the indexes 1 and 19 and back() below need the full list, and the EXPECT
  // above does not stop the test.
  ASSERT_EQ(view.blocks.size(), expected.size());
  EXPECT_TRUE(view.blocks[1].is_question);
  EXPECT_FALSE(view.blocks.back().is_question);  // a paragraph is never a question
  // Block 19 is "un believ able", which counts as three words.
  EXPECT_EQ(view.blocks[19].words, 3);
  // -1 means that no block starts at or past the budget.
  EXPECT_EQ(view.budget_block, -1);
  EXPECT_EQ(view.budget_tokens, 2000);
  EXPECT_FALSE(view.truncated);
  EXPECT_EQ(view.boilerplate_words, 0);  // the caller's count is below `words`

  int sum = 0;
  int tokens = 0;
  for (const records::ReaderBlock& b : view.blocks) {
    // tokens_before is the sum of the estimates of the earlier blocks only, so it is compared
    // before this block's own estimate is added.
    EXPECT_EQ(b.tokens_before, tokens);
    tokens += page::token_estimate(b.text);
    sum += b.words;
  }
  EXPECT_EQ(view.words, sum);
  EXPECT_EQ(view.tokens, tokens);
  // With a page count above the view's own words, boilerplate is the plain difference; the call
  // with 10 above would have gone negative and gives 0 instead.
  EXPECT_EQ(view_of(fixture("article.html"), 1000).boilerplate_words, 1000 - sum);
}

TEST(ReaderView, ContainerFallbacks) {
  EXPECT_EQ(view_of(fixture("two_mains.html")).source, "main");
  EXPECT_EQ(view_of(fixture("two_mains.html")).blocks.size(), 1u);  // the second main only

  const records::ReaderView frames = view_of(fixture("frameset.html"));
  EXPECT_EQ(frames.source, "body");
  EXPECT_TRUE(frames.blocks.empty());

  // In the body fallback a header element is dropped with its paragraph, so only the second
  // paragraph is left.
  const records::ReaderView body =
      view_of("<body><header><p>Top</p></header><p>Hello there</p></body>");
  EXPECT_EQ(body.source, "body");
  EXPECT_EQ(kinds_and_texts(body), std::vector<std::string>{"p:Hello there"});

  // Forty words are enough for role=main and for a class match; with 39 words the view falls back
  // to body. The class is matched as one word of the attribute, since "x" stands before it.
  EXPECT_EQ(view_of("<div role=main><p>" + words(40) + "</p></div>").source, "role=main");
  EXPECT_EQ(view_of("<div class='x article-body'><p>" + words(40) + "</p></div>").source,
            "content container");
  EXPECT_EQ(view_of("<div class='post'><p>" + words(39) + "</p></div>").source, "body");

  // Empty input is not an error: it gives a body view without blocks, and no block can then cross
  // the budget.
  const records::ReaderView empty = view_of("");
  EXPECT_EQ(empty.source, "body");
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(empty.budget_block, -1);
}

TEST(ReaderView, BudgetAndTokenEstimates) {
  // The estimate is characters divided by four, rounded up: 8 gives 2, 9 gives 3, and a single
  // character still costs 1.
  EXPECT_EQ(page::token_estimate("12345678"), 2);
  EXPECT_EQ(page::token_estimate("123456789"), 3);
  EXPECT_EQ(page::token_estimate("1"), 1);
  // These four characters take eight bytes in UTF-8, so counting bytes would give 2.
  EXPECT_EQ(page::token_estimate("éééé"), 1);  // characters, not bytes

  // Each paragraph of 400 characters is 100 tokens: the 21st starts at exactly 2000.
  const std::string para = std::string(399, 'a') + ".";
  std::string page = "<body>";
  for (int i = 0; i < 22; ++i) page += "<p>" + para + "</p>";
  const records::ReaderView view = view_of(page);
  ASSERT_EQ(view.blocks.size(), 22u);
  // Block 20 has 20 blocks of 100 tokens before it. A block is in budget only if it starts below
  // 2000, so block 19, starting at 1900, is the last one inside although it ends exactly on the
  // limit.
  EXPECT_EQ(view.blocks[20].tokens_before, 2000);
  EXPECT_TRUE(view.blocks[19].in_budget);
  EXPECT_FALSE(view.blocks[20].in_budget);
  EXPECT_EQ(view.budget_block, 20);
  EXPECT_EQ(view.tokens, 2200);

  // All blocks start before the budget, though the text runs past it.
  const records::ReaderView fits =
      view_of("<body><p>a</p><p>" + std::string(9000, 'b') + "</p></body>");
  // One token for "a" plus 9000 / 4 = 2250. The long block starts at token 1, so it counts as in
  // budget and budget_block stays -1.
  EXPECT_EQ(fits.tokens, 2251);
  EXPECT_EQ(fits.budget_block, -1);
}

TEST(ReaderView, LimitsEndTheWalk) {
  std::string many = "<body>";
  for (int i = 0; i < 401; ++i) many += "<p>x</p>";
  const records::ReaderView blocks = view_of(many);
  EXPECT_EQ(blocks.blocks.size(), 400u);
  EXPECT_TRUE(blocks.truncated);

  // Exactly 400 blocks fill the limit without leaving any out, so truncated must stay false; it
  // reports lost content, not a full list.
  std::string exact = "<body>";
  for (int i = 0; i < 400; ++i) exact += "<p>x</p>";
  EXPECT_FALSE(view_of(exact).truncated);

  const std::string big = "<body><p>" + std::string(40000, 'a') + "</p><p>"
                          + std::string(30000, 'b') + "</p><p>short</p></body>";
  // The first 40000 characters fit, but 30000 more do not. The second block is dropped whole
  // rather than cut, and the walk ends there, so "short" is missing too even though it is tiny.
  const records::ReaderView chars = view_of(big);
  EXPECT_EQ(chars.blocks.size(), 1u);
  EXPECT_TRUE(chars.truncated);
}

TEST(ReaderView, SurvivesHostileMarkup) {
  // The spans are never closed, so the paragraph sits 100000 levels down; a walk that used one
  // call per level would run out of stack.
  std::string deep = "<body>";
  for (int i = 0; i < 100000; ++i) deep += "<span>";
  deep += "<p>deep text</p>";
  const records::ReaderView view = view_of(deep);
  EXPECT_EQ(kinds_and_texts(view), std::vector<std::string>{"p:deep text"});

  std::string lists = "<body>";
  for (int i = 0; i < 3000; ++i) lists += "<blockquote>q";
  const records::ReaderView quotes = view_of(lists);
  ASSERT_EQ(quotes.blocks.size(), 1u);  // only the innermost holds no other block
  EXPECT_EQ(quotes.blocks[0].kind, "quote");

  std::string junk;
  // 37 is odd, so i * 37 + 11 runs through all 256 byte values in each 256 steps. That brings in
  // NUL bytes and invalid UTF-8; the calls below only have to return, and their results are
  // ignored.
  for (int i = 0; i < 8192; ++i) junk += static_cast<char>((i * 37 + 11) % 256);
  (void)page::passages(view_of(junk));
  (void)page::readable_text("junk", junk);
}

TEST(ElementText, LeavesOutControlsAndFoldsSpace) {
  const page::html::Document doc = page::html::Document::parse(
      "<div id=d> a <style>s</style><form><label>f</label></form><b>b</b>\n<textarea>t</textarea>"
      "<noscript>n</noscript><template>t</template><select><option>o</select>c</div>");
  // The style, form, textarea, noscript, template and select contents are skipped, the line break
  // folds into one space and the ends are trimmed.
  EXPECT_EQ(page::element_text(page::html::select_first(doc, "#d")), "a b c");
  // The element itself is not tested: a form's own text is read.
  const page::html::Document form =
      page::html::Document::parse("<form>inside <button>x</button></form>");
  EXPECT_EQ(page::element_text(page::html::select_first(form, "form")), "inside");
}

TEST(Rendering, BlocksToTextAndReadableText) {
  const std::vector<records::ReaderBlock> blocks = {
      {"h1", "Hello", 1, 0, false, true}, {"h2", "Two", 1, 0, false, true},
      {"h4", "Four", 1, 0, false, true},  {"li", "Item", 1, 0, false, true},
      {"quote", "Q", 1, 0, false, true},  {"p", "End.", 1, 0, false, true}};
  // h4 is written with three marks, not four; list items get a dash, and a quote has no mark of
  // its own.
  EXPECT_EQ(page::blocks_to_text(blocks, 24000),
            "# Hello\n\n## Two\n\n### Four\n\n- Item\n\nQ\n\nEnd.");
  EXPECT_EQ(page::blocks_to_text(std::span(blocks).first(1), 10), "# Hello");
  // The limits fit a cost of line plus blank-line break: "# Hello" is 7 + 2 = 9, which fits in 10
  // but not in 8. "## Two" adds 6 + 2 and reaches 17, one over the 16 used below.
  EXPECT_EQ(page::blocks_to_text(blocks, 8), "");
  EXPECT_EQ(page::blocks_to_text(blocks, 16), "# Hello");  // stops at the first misfit

  const page::ReadableText text = page::readable_text("draft", fixture("article.html"));
  EXPECT_EQ(text.url, "draft");
  EXPECT_EQ(text.title, "The Page");
  EXPECT_TRUE(text.text.starts_with("Article header stays\n\n## What is it?\n\nLorem"));
  // A page without a title gives an empty string, not the first argument or some text from the
  // page.
  EXPECT_EQ(page::readable_text("u", "<p>x</p>").title, "");
}

TEST(NextText, YieldsTrimmedNonEmptyTexts) {
  const page::html::Document doc =
      page::html::Document::parse("<h1> One  <b>x</b> </h1><h1> </h1><h1>Two</h1>");
  const std::vector<page::html::Node> h1 = page::html::select_all(doc, "h1");
  // next_text moves pos past what it has looked at, so the same variable has to be passed to each
  // call.
  std::size_t pos = 0;
  // Only the ends are trimmed; the double space inside stays, unlike in element_text.
  EXPECT_EQ(tavro_mox::page::next_text(h1, pos), "One  x");
  // The blank second heading is skipped within this one call, so an empty text is not mistaken for
  // the end, which is nullopt.
  EXPECT_EQ(tavro_mox::page::next_text(h1, pos), "Two");
  EXPECT_EQ(tavro_mox::page::next_text(h1, pos), std::nullopt);
}
