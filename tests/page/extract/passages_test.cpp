/*
 * Scores hand-built reader blocks as quotable passages and checks the points, the messages and the
 * order of the results. No HTML is parsed: block makes one block, view_of wraps a list of them,
 * and only runs page::passages and returns the single passage it expects. The expected scores are
 * sums of independent parts for length, opening word, heading, figure, sentence end and budget, so
 * a change to one part shifts the totals in several tests.
 */
#include "page/passages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace records = tavro_mox::records;
namespace page = tavro_mox::page;
using tavro_mox::records::Passage;
using tavro_mox::records::ReaderBlock;
using tavro_mox::records::ReaderView;

namespace {

// The text has n words for n of at least 1, no digit and no closing punctuation, so it passes
// neither the figure nor the sentence test unless the caller adds something. `first` replaces the
// opening word.
std::string word_run(int n, std::string_view first = "Cats") {
  std::string out(first);
  for (int i = 1; i < n; ++i) out += " word";
  return out;
}

records::ReaderBlock block(std::string kind, std::string text, bool in_budget = true,
                           int tokens_before = 0) {
  records::ReaderBlock b;
  b.kind = std::move(kind);
  b.words = 0;
  // Counts spaces and adds one for a non-empty text, which is the right word count only when
  // single spaces separate the words and none stand at the ends.
  for (char c : text) b.words += c == ' ';
  b.words += text.empty() ? 0 : 1;
  // Moved only after the count above has read it; from here on b.text must be used, not the
  // parameter.
  b.text = std::move(text);
  b.is_question = b.kind.starts_with('h') && b.text.ends_with('?');
  b.in_budget = in_budget;
  b.tokens_before = tokens_before;
  return b;
}

// budget_block stays -1 even when a block is marked as out of budget, so the score has to come
// from the block's own in_budget flag. The 2000 is the number that appears in the budget message.
records::ReaderView view_of(std::vector<records::ReaderBlock> blocks) {
  records::ReaderView v;
  v.blocks = std::move(blocks);
  v.budget_tokens = 2000;
  v.budget_block = -1;
  return v;
}

records::Passage only(const records::ReaderView& view) {
  const std::vector<records::Passage> all = page::passages(view);
  // A non-fatal check, because ASSERT cannot be used in a function that returns a value. The
  // fallback below then keeps front() from being called on an empty vector.
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? records::Passage{} : all.front();
}

}  // namespace

TEST(Passages, BestCaseIsCappedAt100) {
  // 59 words and the year make 60, inside the best length band, and also supply the figure and the
  // full stop.
  const std::string text = word_run(59) + " 2024.";
  const records::Passage p =
      only(view_of({block("h2", "How long do cats live?"), block("p", text, true, 300)}));
  EXPECT_EQ(p.score, 100);
  // The index is the position in the view's block list, where the heading is number 0.
  EXPECT_EQ(p.index, 1);
  EXPECT_EQ(p.heading, "How long do cats live?");
  // Messages follow the order of the tests. The sentence and budget tests add points but leave no
  // strength message, so six passed tests give four lines.
  EXPECT_EQ(p.strengths,
            (std::vector<std::string>{"60 words — the length engines quote whole",
                                      "Stands on its own — no reference back to earlier text",
                                      "Directly answers the question heading above it",
                                      "Carries a concrete figure or date"}));
  EXPECT_TRUE(p.gaps.empty());
  // A plain heading already reaches 100: length 30, opening 20, heading 15, figure 15, and 20
  // together for sentence end and budget. The question heading above therefore cannot raise the
  // total.
  EXPECT_EQ(only(view_of({block("h2", "Lifespan"), block("p", text)})).score, 100);
}

TEST(Passages, WorstCaseHasSixGaps) {
  // The opening word is reported in lower case and without its comma, so "However," becomes
  // «however».
  const records::Passage p = only(view_of({block("p", word_run(12, "However,"), false, 2400)}));
  EXPECT_EQ(p.score, 0);
  EXPECT_TRUE(p.strengths.empty());
  EXPECT_EQ(p.gaps, (std::vector<std::string>{
                        "12 words cannot stand as an answer",
                        "Opens with «however», which needs the paragraph before it to make sense",
                        "No heading directly above it to name the question it answers",
                        "No number, date or measurable fact to anchor the quote",
                        "Does not end in a full sentence",
                        "Starts after ≈2400 tokens — beyond a typical reading budget of 2000"}));
  EXPECT_FALSE(p.in_budget);
}

// Walks both edges of each band. The 18-point bands are reported as strengths, while the 8-point
// bands are still gaps although they earn points. Length is tested first, so its message is at the
// front of whichever list it lands in.
TEST(Passages, LengthBands) {
  const std::pair<int, int> bands[] = {{14, 0},  {15, 8},  {24, 8},   {25, 18}, {39, 18}, {40, 30},
                                       {90, 30}, {91, 18}, {130, 18}, {131, 8}, {180, 8}, {181, 0}};
  for (auto [n, points] : bands) {
    // Opening (20) is the only other test that passes.
    EXPECT_EQ(only(view_of({block("p", word_run(n), false)})).score, points + 20) << n;
  }
  EXPECT_EQ(only(view_of({block("p", word_run(25), false)})).strengths.front(),
            "25 words — quotable, a little short");
  EXPECT_EQ(only(view_of({block("p", word_run(91), false)})).strengths.front(),
            "91 words — quotable, a little long");
  EXPECT_EQ(only(view_of({block("p", word_run(131), false)})).gaps.front(),
            "131 words is more than an engine quotes in one go (aim for 40–90)");
  EXPECT_EQ(only(view_of({block("p", word_run(181), false)})).gaps.front(),
            "181 words — split it; engines quote one point at a time");
  EXPECT_EQ(only(view_of({block("p", word_run(15), false)})).gaps.front(),
            "15 words is thin for a standalone answer (aim for 40–90)");
}

TEST(Passages, OpeningFigureAndSentenceTests) {
  struct Case {
    std::string text;
    bool opening_gap;
    bool figure;
    bool sentence;
  };
  // The opening word is compared without a leading quotation mark and without regard to case, but
  // as a whole word: "It's" and "Thereafter" pass. A text whose first piece is only dots has no
  // opening gap. The € sign counts as a figure without a digit, trailing spaces do not hide a full
  // stop, but a quotation mark after it does.
  const Case cases[] = {
      {"«These are fine.", true, false, true},  {"Dessuten er det fint.", true, false, true},
      {"ALSO here!", true, false, true},        {"It's fine.", false, false, true},
      {"Thereafter fine?", false, false, true}, {"1. First step", false, true, false},
      {"... dots only", false, false, false},   {"Ukraine is big.", false, true, true},
      {"KR is big.", false, false, true},       {"Costs 5 euros.\"", false, true, false},
      {"Price in € now.  ", false, true, true}, {"Up 4 % here.", false, true, true},
  };
  for (const Case& c : cases) {
    const records::Passage p = only(view_of({block("p", c.text)}));
    const auto has = [&](const std::vector<std::string>& list, std::string_view prefix) {
      for (const std::string& s : list) {
        if (s.starts_with(prefix)) return true;
      }
      return false;
    };
    EXPECT_EQ(has(p.gaps, "Opens with"), c.opening_gap) << c.text;
    EXPECT_EQ(has(p.strengths, "Carries a concrete"), c.figure) << c.text;
    // Negated because a good sentence end leaves no message; only a failed one shows up, among the
    // gaps.
    EXPECT_EQ(has(p.gaps, "Does not end"), !c.sentence) << c.text;
  }
  // Index 1 because these short texts have the length message first.
  EXPECT_EQ(only(view_of({block("p", "«These are fine.")})).gaps[1],
            "Opens with «these», which needs the paragraph before it to make sense");
  EXPECT_EQ(only(view_of({block("p", "Dessuten er det fint.")})).gaps[1],
            "Opens with «dessuten», which needs the paragraph before it to make sense");
}

TEST(Passages, CandidatesAndOrder) {
  // Headings, code and captions are not candidates at all, and a list item needs at least 25
  // words; 24 is one too few.
  EXPECT_TRUE(page::passages(view_of({block("h2", "x"), block("pre", "a b."), block("caption", "c"),
                                      block("li", word_run(24))}))
                  .empty());
  EXPECT_EQ(page::passages(view_of({block("li", word_run(25))})).size(), 1u);
  // Quotes and definitions have no such minimum: a single word is enough.
  EXPECT_EQ(page::passages(view_of({block("quote", "q."), block("dd", "d.")})).size(), 2u);

  // Indexes 0 and 2 score the same (40), 1 scores higher (85); a heading adds 15 to index 4.
  const records::ReaderView view =
      view_of({block("p", "Alpha beta."), block("p", word_run(45) + " 7."),
               block("p", "Gamma delta."), block("h3", "Head"), block("p", "Eps zeta.")});
  const std::vector<records::Passage> all = page::passages(view);
  std::vector<int> order;
  for (const records::Passage& p : all) order.push_back(p.index);
  // Highest score first, and equal scores keep document order, so 0 comes before 2. Block 1 has 46
  // words: 30 + 20 + 15 for the figure + 20 = 85. Block 4 has 20 + 20 + 15 for its heading = 55.
  EXPECT_EQ(order, (std::vector<int>{1, 4, 0, 2}));
  EXPECT_EQ(all[1].heading, "Head");
  EXPECT_EQ(all[1].score, 55);
  EXPECT_EQ(all[2].score, 40);
  EXPECT_EQ(all[2].heading, "");
}
