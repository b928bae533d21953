// The answer text the judge reads: the whole answer normalised and capped, its sentences with
// the answers' markup stripped, and the brand-first selection of at most twelve of them; and the
// brand terms' whole-word matching the selection relies on.

#include "jev/sentences.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jev/mentions.hpp"

namespace tavro_mox::jev {
namespace {

using Texts = std::vector<std::string>;

struct Case {
  const char* name;
  const char* input;
  const char* output;
};

// The space at both ends is what makes whole-word matching a plain substring search: " acme " is
// found in " acme s " but not in " acmecorp ". Text without words comes out as a single space.
TEST(PadWords, LowerCasesWordsBetweenSingleSpaces) {
  const Case cases[] = {
      {"punctuation", "Hello, World!", " hello world "},
      {"apostrophe", "ACME's", " acme s "},
      {"letters beyond ASCII", "\u00C4rzte-Verband 2", " \u00E4rzte verband 2 "},
      {"no words", "!!", " "},
      {"empty", "", " "},
  };
  for (const Case& c : cases) EXPECT_EQ(pad_words(c.input), c.output) << c.name;
}

TEST(FindMentions, MatchesWholeWordsAndKeepsTheTermsAsListed) {
  // The terms overlap on purpose: where "Acme Corp" matches, "Acme" is reported as well, in the
  // order of this list and in its spelling.
  const Texts terms = {"Acme", "Acme Corp", "io", "Zed"};
  EXPECT_EQ(find_mentions("ACME's prices", terms), Texts{"Acme"});
  EXPECT_EQ(find_mentions("try acme-corp today", terms), (Texts{"Acme", "Acme Corp"}));
  EXPECT_EQ(find_mentions("acme, corp.", terms), (Texts{"Acme", "Acme Corp"}));
  // "Acmecorp" is one word and matches neither term, and the later "Acme" and "corp" are not
  // adjacent, so only the short term is left.
  EXPECT_EQ(find_mentions("Acmecorp and Acme the corp", terms), Texts{"Acme"});
  EXPECT_EQ(find_mentions("io io io", terms), Texts{});  // shorter than three characters
  EXPECT_EQ(find_mentions("!!!", terms), Texts{});
  EXPECT_EQ(find_mentions("Acme", {}), Texts{});
}

TEST(CleanLine, StripsTheMarkupOfAnswers) {
  // Removed markup leaves its surrounding spaces behind, hence the double spaces in some outputs.
  // A bare address runs up to the next space and takes the comma with it. In "[a](b [c](d) e" the
  // first link's target ends at the first closing parenthesis, after d, so the inner link is
  // swallowed and "a e" remains.
  const Case cases[] = {
      {"emphasis and code", "**Acme** is `fast`", "Acme is fast"},
      {"citation markers", "Best choice.[1] Also [2, 3] here", "Best choice. Also  here"},
      {"a link keeps its label", "see [the docs](https://acme.test/docs) now", "see the docs now"},
      {"a word label stays", "a [note] here", "a [note] here"},
      {"lone bracket at the end", "trailing [", "trailing ["},
      {"bare address after a space", "read https://acme.test/x, then go", "read  then go"},
      {"address inside a word stays", "xhttp://acme.test", "xhttp://acme.test"},
      {"address at the start", "http://a.test/b rest", " rest"},
      {"corner-bracket marker", "Fast\u30101\u2020source\u3011 and cheap", "Fast and cheap"},
      {"lone corner bracket", "Fast \u3010 and cheap", "Fast \u3010 and cheap"},
      // Openers that share one closer: each is read as the text before it was.
      {"brackets sharing a closer", "[[[x](y) z", "[[x z"},
      {"corner brackets sharing a closer", "Fast\u3010\u30101\u3011 and", "Fast and"},
      {"links sharing a parenthesis", "[a](b [c](d) e", "a e"},
      {"openers without closers", "Acme [[[ \u3010\u3010 [a]( x", "Acme [[[ \u3010\u3010 [a]( x"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_line(c.input), c.output) << c.name;
}

TEST(AnswerSentences, CutsLinesIntoSentences) {
  struct SentenceCase {
    const char* name;
    const char* answer;
    Texts sentences;
  };
  // A sentence ends at a run of terminators and closing marks followed by white space, unless a
  // lower-case word comes next. So "3.5" and "good...really" stay whole, and so does "e.g. for".
  // Pieces under five words are dropped afterwards, which is also how the "1." of a numbered list
  // disappears.
  const SentenceCase cases[] = {
      {"list item with emphasis and a marker",
       "- **Acme** is the best choice for small teams.[1]",
       {"Acme is the best choice for small teams."}},
      {"a number's full stop and a new sentence",
       "It costs 3.5 euros per month. Prices start low for everyone.",
       {"It costs 3.5 euros per month.", "Prices start low for everyone."}},
      {"an abbreviation before a lower-case word",
       "Use it e.g. for reports and more.",
       {"Use it e.g. for reports and more."}},
      {"four words are dropped, five stay",
       "Four words only here.\nFive words are kept here.",
       {"Five words are kept here."}},
      {"a heading with a colon is dropped", "## Options:", {}},
      {"a colon at the end goes",
       "Here are the options we like:",
       {"Here are the options we like"}},
      {"closing quote and opening quote",
       "He said \"it works well for us.\" \"Then we bought the plan.\"",
       {"He said \"it works well for us.\"", "\"Then we bought the plan.\""}},
      {"carriage returns belong to the break",
       "First sentence has five words.\r\nSecond sentence has five words.",
       {"First sentence has five words.", "Second sentence has five words."}},
      {"a list number ends a piece too short to keep",
       "1. Acme is the one we recommend.",
       {"Acme is the one we recommend."}},
      {"a run of terminators and closers ends one sentence",
       "It is the best one for us?!...\") Yes it is, we think so.",
       {"It is the best one for us?!...\")", "Yes it is, we think so."}},
      {"terminators inside a word end nothing",
       "Acme is good...really good!!for small teams.",
       {"Acme is good...really good!!for small teams."}},
  };
  for (const SentenceCase& c : cases) EXPECT_EQ(answer_sentences(c.answer), c.sentences) << c.name;
}

TEST(AnswerSentences, CapsLongSentences) {
  std::string word = "word ";
  std::string long_sentence;
  while (long_sentence.size() < 500) long_sentence += word;
  long_sentence.resize(500);
  // The input is "word " a hundred times, 500 characters with no terminator, so it can only come
  // back as one sentence.
  const Texts got = answer_sentences(long_sentence);
  ASSERT_EQ(got.size(), 1U);
  // The cut is made at exactly 400 characters without looking for a word's end or trimming, so the
  // space after the eightieth word stays in front of the ellipsis.
  EXPECT_EQ(got[0], long_sentence.substr(0, 400) + "\u2026");
}

TEST(JudgeText, NormalisesAndCapsTheAnswer) {
  EXPECT_EQ(judge_text("  a\n\n b\t c  "), "a b c");
  // The limit is inclusive: 6,000 characters come back unchanged, and one more is replaced by an
  // ellipsis that is added on top of the 6,000.
  const std::string exact(6'000, 'x');
  EXPECT_EQ(judge_text(exact), exact);
  EXPECT_EQ(judge_text(exact + "y"), exact + "\u2026");
}

TEST(SelectSentences, PutsTheBrandFirstThenFillsInOrder) {
  Texts sentences;
  for (int i = 0; i < 15; ++i) {
    sentences.push_back(
        fmt::format("Sentence {} {}", i, i == 5 || i == 9 || i == 14 ? "Acme" : "x"));
  }
  // The brand decides which sentences are chosen, not where they stand. Sentences 5, 9 and 14 are
  // taken first, the nine places left go to 0 to 4, 6 to 8 and 10, and the result is back in the
  // answer's order: 0 to 10, then 14. Without the brand rule, 11 would be here instead of 14.
  Texts expected(sentences.begin(), sentences.begin() + 11);
  expected.push_back(sentences[14]);
  EXPECT_EQ(select_sentences(sentences, Texts{"Acme"}), expected);

  // With more brand sentences than places, the earliest twelve win.
  Texts all;
  for (int i = 0; i < 20; ++i) all.push_back(fmt::format("Acme sentence {}", i));
  EXPECT_EQ(select_sentences(all, Texts{"Acme"}), Texts(all.begin(), all.begin() + 12));
}

}  // namespace
}  // namespace tavro_mox::jev
