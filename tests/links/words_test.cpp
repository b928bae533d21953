// The word rules: splitting, content words, the stemming comparison and page keys.

#include "links/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro_mox::links {
namespace {

// Pins the text rules that link matching rests on, each as a table of inputs and results.
// split_words lowercases and gives byte offsets with the end excluded: in "Café-Öl" the é takes
// two bytes, so café spans 0 to 5 and öl 6 to 9. content_words filters such words, same_word
// compares them, and page_key does the like for addresses.
TEST(Words, SplitAtEverythingButLettersAndDigitsWithByteOffsets) {
  EXPECT_EQ(split_words("Café-Öl 2024!"),
            (std::vector<Word>{{"café", 0, 5}, {"öl", 6, 9}, {"2024", 10, 14}}));
  EXPECT_EQ(split_words("  ...  "), std::vector<Word>{});
  EXPECT_EQ(split_words("ÅRET"), (std::vector<Word>{{"året", 0, 5}}));
}

TEST(Words, ContentWordsAreDistinctLongAndNotStopWords) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"The Best best BEST of SEO", {"best", "seo"}},
      {"Hvordan får du bedre rangering", {"bedre", "rangering"}},
      {"for og må til AI", {}},
      {"æøå ÆØÅ", {"æøå"}},  // three characters, counted as characters, not bytes
  };
  for (const Case& c : cases) EXPECT_EQ(content_words(c.text), c.words) << c.text;
}

TEST(Words, SameWordAcceptsAStemWithAShortEnding) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // An ending of three letters may pass (prisene) and one of four does not (kursenes), but length
  // alone does not decide, as kursing fails.
  const Case cases[] = {
      {"guide", "guides", true},   {"pris", "prisene", true}, {"side", "sidene", true},
      {"pris", "prisen", true},    {"plan", "planar", true},  {"bil", "bilen", false},
      {"kurs", "kursing", false},  {"of", "of", true},        {"plan", "plat", false},
      {"teams", "team", true},     {"team", "steam", false},  {"kurs", "kursene", true},
      {"kurs", "kursenes", false},
  };
  for (const Case& c : cases) {
    // Tried in both orders, since the shorter word may come first or second.
    EXPECT_EQ(same_word(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_word(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(Words, PageKeysCompareAddressesWithoutSchemeWwwAndTrailingSlash) {
  struct Case {
    const char* address;
    const char* key;
  };
  // The host is lowercased but the path keeps its case. Port, user and fragment go, the query
  // stays, and text that is no URL is lowercased whole.
  const Case cases[] = {
      {"https://WWW.Example.COM/Path/?a=1#top", "example.com/Path?a=1"},
      {" http://www.www.example.com:8080/ ", "example.com"},
      {"https://example.com/a//?", "example.com/a?"},
      {"https://user:pw@example.com/x", "example.com/x"},
      {"Not/A/URL//", "not/a/url"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_key(c.address), c.key) << c.address;
  EXPECT_EQ(page_key("http://example.com/pricing"), page_key("https://example.com/pricing/"));
}

}  // namespace
}  // namespace tavro_mox::links
