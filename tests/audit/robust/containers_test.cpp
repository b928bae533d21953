// The reader view's choice of container when a page has many candidates, some nested thousands
// deep: the first candidate (in the fixed order of kinds, then document order) with 40 readable
// words wins, exactly as with a few candidates, and the choice costs one walk.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "page/extract.hpp"
#include "page/html/document.hpp"

namespace tavro_mox::page {
namespace {

std::string words(int n, std::string_view word) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("{}{} ", word, i);
  return out;
}

TEST(ManyCandidates, TheFirstWithFortyReadableWordsWins) {
  std::string page = "<body>";
  for (int i = 0; i < 20; ++i) {
    // Article 7 has its words inside a form (not readable); article 12 has them as text.
    const int n = i == 12 ? 45 : 10;
    const std::string text = words(n, fmt::format("a{}w", i));
    page += i == 7
                ? fmt::format("<article><form><p>{}{}</p></form></article>", text, words(40, "f"))
                : fmt::format("<article><p>{}</p></article>", text);
  }
  const records::ReaderView view = reader_view(page::html::Document::parse(page), 0);
  EXPECT_EQ(view.source, "article");
  ASSERT_EQ(view.blocks.size(), 1u);
  EXPECT_TRUE(view.blocks[0].text.starts_with("a12w0 "));
}

TEST(ManyCandidates, NestedThousandsDeep) {
  // Only the innermost holds words; every article above it contains them too, so the outermost
  // is the first with enough.
  std::string page = "<body><main>short</main>";
  for (int i = 0; i < 3000; ++i) page += "<article>";
  page += "<p>" + words(50, "deep") + "</p>";
  const records::ReaderView view = reader_view(page::html::Document::parse(page), 0);
  EXPECT_EQ(view.source, "article");
  EXPECT_EQ(view.words, 50);
}

}  // namespace
}  // namespace tavro_mox::page
