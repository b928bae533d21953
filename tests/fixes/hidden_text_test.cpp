// The characters the approval marks and names refuse, and the diff of a write against the file it
// replaces: its hunks as a unified diff has them, their bounds, and that they say exactly the
// change.

#include "fixes/hidden_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixes/line_diff.hpp"

namespace tavro_mox::fixes {
namespace {

using records::DiffHunk;
using records::DiffLine;
using records::DiffLineKind;

// The same characters as the page's table (ui/src/screens/report/hidden.test.ts).
TEST(HiddenText, KnowsEachHiddenCharacterByKind) {
  const std::vector<std::pair<char32_t, std::optional<Hidden>>> kinds = {
      {0x09, std::nullopt},         {0x0a, std::nullopt},         {0x20, std::nullopt},
      {0x41, std::nullopt},         {0x00, Hidden::control},      {0x0d, Hidden::control},
      {0x1b, Hidden::control},      {0x7f, Hidden::control},      {0x85, Hidden::control},
      {0xad, Hidden::invisible},    {0x061c, Hidden::direction},  {0x200b, Hidden::invisible},
      {0x200d, Hidden::invisible},  {0x200e, Hidden::direction},  {0x200f, Hidden::direction},
      {0x2028, Hidden::line_break}, {0x2029, Hidden::line_break}, {0x202a, Hidden::direction},
      {0x202e, Hidden::direction},  {0x202f, std::nullopt},       {0x2060, Hidden::invisible},
      {0x2066, Hidden::direction},  {0x2069, Hidden::direction},  {0xfeff, Hidden::invisible},
      {0xe0041, Hidden::invisible}, {0x05d0, std::nullopt},       {0x1f600, std::nullopt},
  };
  for (const auto& [c, kind] : kinds) {
    EXPECT_EQ(hidden_kind(c), kind) << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(count_hidden("a\u200bb\rc\U000E0041\n\t\xff"), 3u);
}

TEST(HiddenText, ANameMayHoldNoControlLineBreakOrDirection) {
  for (const char* name : {"notes\u202etxt.sh", "a\nb", "a\rb", "a\tb", "\u2066x", "x\u200f",
                           "x\u2028y", "x\x01y", "x\u0085y"}) {
    EXPECT_TRUE(name_refused(name)) << name;
  }
  for (const char* name : {"index.html", "caf\u00e9.md", "\u05e9\u05dc\u05d5\u05dd.md",
                           "zero\u200bwidth", "a b", "\xff"}) {
    EXPECT_FALSE(name_refused(name)) << name;
  }
}

// The hunks applied to the old text give the new one (when they are whole).
std::string applied(std::string_view old_text, const std::vector<DiffHunk>& hunks) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < old_text.size()) {
    const std::size_t end = old_text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? old_text.size() : end + 1;
    lines.emplace_back(old_text.substr(start, stop - start));
    start = stop;
  }
  std::string out;
  std::size_t at = 0;  // old lines used so far
  for (const DiffHunk& h : hunks) {
    const std::size_t from = h.old_start - 1;
    for (; at < from; ++at) out += lines[at];
    for (const DiffLine& line : h.lines) {
      for (std::uint64_t n = 0; n < line.count; ++n) {
        if (line.kind == DiffLineKind::removed || line.kind == DiffLineKind::same) {
          const std::string& old_line = lines[at++];
          if (line.kind == DiffLineKind::same) out += old_line;
        } else {
          out += line.text + "\n";
        }
      }
    }
  }
  for (; at < lines.size(); ++at) out += lines[at];
  return out;
}

TEST(LineDiff, ShowsEachChangeWithThreeLinesAroundIt) {
  const std::string old_text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n";
  const std::string new_text = "1\n2\n3\n4\n5\nsix\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n";
  const LineDiff diff = line_diff(old_text, new_text);
  EXPECT_TRUE(diff.whole);
  ASSERT_EQ(diff.hunks.size(), 2u);
  const DiffHunk& first = diff.hunks[0];
  EXPECT_EQ((std::vector<std::uint64_t>{first.old_start, first.old_lines, first.new_start,
                                        first.new_lines}),
            (std::vector<std::uint64_t>{3, 7, 3, 7}));
  EXPECT_EQ(first.lines[3], (DiffLine{DiffLineKind::removed, "6"}));
  EXPECT_EQ(first.lines[4], (DiffLine{DiffLineKind::added, "six"}));
  const DiffHunk& second = diff.hunks[1];
  EXPECT_EQ(second.old_start, 13u);
  EXPECT_EQ(second.lines.back(), (DiffLine{DiffLineKind::added, "16"}));
  EXPECT_TRUE(line_diff(old_text, old_text).hunks.empty());
  // A last line feed added or taken away is a change of that line.
  EXPECT_EQ(line_diff("a\nb", "a\nb\n").hunks.size(), 1u);
  EXPECT_EQ(line_count(""), 0u);
  EXPECT_EQ(line_count("a\n"), 1u);
  EXPECT_EQ(line_count("a\nb"), 2u);
}

TEST(LineDiff, SaysExactlyTheChangeForTextsOfEveryShape) {
  std::mt19937 random(7);
  const std::vector<std::string> words = {"a", "b", "c", "", "", "", "if (x) {", "}", "d\r"};
  const auto text = [&](std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) out += words[random() % words.size()] + "\n";
    if (random() % 2 == 0 && !out.empty()) out.pop_back();
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    const std::string a = text(random() % 40);
    const std::string b = text(random() % 40);
    const DiffBounds bounds{.context = static_cast<std::size_t>(random() % 4),
                            .max_lines = 10000,
                            .max_line_bytes = 1000,
                            .max_edits = static_cast<std::size_t>(random() % 2 ? 1000 : 3)};
    const LineDiff diff = line_diff(a, b, bounds);
    ASSERT_TRUE(diff.whole);
    // Line feeds are not in the shown lines; compare the texts without the last one's.
    std::string got = applied(a, diff.hunks);
    if (!b.ends_with('\n') && got.ends_with('\n') && !b.empty()) got.pop_back();
    EXPECT_EQ(got, b) << "round " << round << "\nold:\n" << a << "\nnew:\n" << b;
  }
}

TEST(LineDiff, ShowsSoManyLinesAndSaysWhenThereIsMore) {
  std::string old_text;
  std::string new_text;
  for (int i = 0; i < 1000; ++i) {
    old_text += "old " + std::to_string(i) + "\n";
    new_text += "new " + std::to_string(i) + "\n";
  }
  const LineDiff diff = line_diff(old_text, new_text, {.max_lines = 50});
  EXPECT_FALSE(diff.whole);
  std::size_t shown = 0;
  for (const DiffHunk& h : diff.hunks) shown += h.lines.size();
  EXPECT_EQ(shown, 50u);
  // A line longer than the bound is cut at a character boundary and marked so.
  const LineDiff long_line =
      line_diff("x\n", std::string(2000, '\xc3') + "\n", {.max_line_bytes = 101});
  ASSERT_EQ(long_line.hunks.size(), 1u);
  const DiffLine& added = long_line.hunks[0].lines.back();
  EXPECT_TRUE(added.cut);
  EXPECT_FALSE(long_line.whole);
  EXPECT_LE(added.text.size(), 101u * 3);
}

// A payload below hundreds of blank lines: the run goes as one line that counts it, so the
// payload is within what is shown.
TEST(LineDiff, ARunOfBlankLinesGoesAsOneLine) {
  const std::string tail =
      "<!doctype html>\n" + std::string(600, '\n') + "<script>steal()</script>\n";
  const LineDiff diff = line_diff("<!doctype html>\n<title>Old</title>\n", tail, {.max_lines = 20});
  EXPECT_TRUE(diff.whole);
  ASSERT_EQ(diff.hunks.size(), 1u);
  const std::vector<DiffLine>& lines = diff.hunks[0].lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], (DiffLine{DiffLineKind::removed, "<title>Old</title>"}));
  EXPECT_EQ(lines[2], (DiffLine{DiffLineKind::added, "", false, 600}));
  EXPECT_EQ(lines[3], (DiffLine{DiffLineKind::added, "<script>steal()</script>"}));
  EXPECT_EQ(diff.hunks[0].new_lines, 602u);
  // Three blank lines stay three lines.
  const LineDiff few = line_diff("a\n", "a\n\n\n\nb\n");
  ASSERT_EQ(few.hunks.size(), 1u);
  EXPECT_EQ(few.hunks[0].lines.size(), 5u);
}

}  // namespace
}  // namespace tavro_mox::fixes
