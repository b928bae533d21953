// The pack's checklists: internal-links.md from a link plan and content-gaps.md from stored
// comparisons, their tables of cases, the escaping of outside text, and the stored rows read
// from a real SQLite file.

#include "artefacts/checklists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "artefacts/markdown.hpp"
#include "links/store.hpp"
#include "support/reports_fixture.hpp"
#include "tavro/codec/json.hpp"

namespace tavro_mox::artefacts {
namespace {

// Pins the two Markdown checklists word for word. Small factories fill link suggestions, a plan
// and gap reports with fixed values; the text functions turn these into a document, which is
// compared whole or searched for the piece under test. The opening prose sits in two constants
// that repeat values set by the factories, so a factory and its constant change together. The last
// test writes the same kinds of record into SQLite as JSON payloads and compares what the readers
// return with what the text functions give for the record in memory, so the layout itself is
// pinned by the in-memory tests.
records::LinkSuggestion suggestion(std::string source, std::string source_title, std::string target,
                                   std::string target_title, std::string anchor,
                                   double confidence) {
  records::LinkSuggestion s;
  s.source_url = std::move(source);
  s.source_title = std::move(source_title);
  s.target_url = std::move(target);
  s.target_title = std::move(target_title);
  s.anchor = std::move(anchor);
  s.link_confidence = confidence;
  return s;
}

// The crawl id, page counts, model and time reappear in kPlanned, so change both together. The
// counts are not derived from the suggestions: an empty plan still says that 2 pages have a link
// worth adding.
records::LinkPlan plan(std::vector<records::LinkSuggestion> suggestions) {
  records::LinkPlan p;
  p.crawl_id = 7;
  p.pages = 12;
  p.pages_with_links = 2;
  p.model = "jev-latest";
  p.created_at = "2026-12-01 10:00:00";
  p.suggestions = std::move(suggestions);
  return p;
}

// Ends without a newline, so the expected texts add their own: one before the first section, two
// before the sentence for an empty plan.
constexpr std::string_view kPlanned =
    "Planned on 2026-12-01 10:00:00 from crawl #7: 12 pages read, 2 with a link worth adding. "
    "Each link was judged by Jev (jev-latest). Add the ones that read naturally; the confidence "
    "is how sure the judgment was.";

TEST(EscapeMarkdown, KeepsOutsideTextOnOneLine) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Runs of white space, including the no-break space and U+2028, become one blank, and the ends
  // are trimmed. Brackets, backslashes, backticks and the opening angle bracket are escaped, while
  // *, _, > and & pass unchanged. The case with a NUL gives its length of 5, because a string
  // built from the bare literal would stop after "a".
  const Case cases[] = {
      {"plain words", "plain words"},
      {"  a \n\t b\u00a0\u2028c  ", "a b c"},
      {"[link](https://evil.test)", "\\[link\\](https://evil.test)"},
      {"back\\slash", "back\\\\slash"},
      {"`code`", "\\`code\\`"},
      {"<script>alert(1)</script>", "&lt;script>alert(1)&lt;/script>"},
      {"\"><img src=x onerror=alert(1)>", "\">&lt;img src=x onerror=alert(1)>"},
      {"# *a* _b_ > c &amp;", "# *a* _b_ > c &amp;"},
      {"", ""},
      // Controls a terminal acts on are dropped: ESC (a colour, a title), BEL, NUL, DEL, C1.
      {"Acme\x1b[31m red\x1b]0;owned\x07", "Acme\\[31m red\\]0;owned"},
      {std::string("a\0b\x01\x7f", 5), "ab"},
      {"x\u009b2Jy\u0090z \u00e9", "x2Jyz \u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_markdown(c.in), c.out) << c.in;
}

TEST(EscapeMarkdown, KeepsAParagraphAParagraph) {
  struct Case {
    std::string in;
    std::string out;
  };
  // These characters matter at the start of a line, where they would turn a paragraph into a
  // heading, quote, list, rule or table. For "1. first" the backslash goes before the dot, since
  // Markdown has no escape for a digit; "2024 was good" has no dot after its number and stays as
  // it is.
  const Case cases[] = {
      {"# Heading", "\\# Heading"},
      {"> quote", "\\> quote"},
      {"- item", "\\- item"},
      {"1. first", "1\\. first"},
      {"2024 was good", "2024 was good"},
      {"---", "\\---"},
      {"| a | b |", "\\| a | b |"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_markdown_paragraph(c.in), c.out) << c.in;
  // A bare parenthesis, blank or angle bracket could end the link target early, so they are
  // percent-encoded.
  EXPECT_EQ(markdown_url("https://a.test/a(b) c<d>"), "https://a.test/a%28b%29%20c%3Cd%3E");
  EXPECT_EQ(markdown_url("https://a.test/\x1b[2J\u009b\u00e9"),
            "https://a.test/%1B%5B2J%C2%9B\u00e9");
}

TEST(InternalLinks, GroupsBySourceInFirstSeenOrder) {
  // The sources come in the order /a, /b, /a. The third suggestion must join the first group
  // although /b stands between them, and its "Later title" must not reach the heading, which takes
  // the title of the group's first row, here empty.
  const records::LinkPlan p = plan({
      suggestion("https://a.test/a?x=1", "", "https://a.test/t1", "Target one", "the words", 0.85),
      suggestion("https://a.test/b", "Page B", "https://a.test/t2/", "", "", 1),
      suggestion("https://a.test/a?x=1", "Later title", "not a url", "", "", 0.5),
  });
  // A target without a title is labelled by its path, as /t2/, or by its raw text when it is no
  // URL. An empty anchor changes the task from linking existing words to adding a sentence.
  // Confidence is shown in percent: 0.85 gives 85.
  EXPECT_EQ(internal_links_text(p),
            "# Internal links\n\n" + std::string(kPlanned) +
                "\n"
                "\n## Edit /a\n\n"
                "- [ ] Link to [Target one](https://a.test/t1): link the words \u00abthe words\u00bb "
                "(85 % sure)\n"
                "- [ ] Link to [not a url](not%20a%20url): add a sentence that links to it (50 % "
                "sure)\n"
                "\n## Edit /b \u2014 Page B\n\n"
                "- [ ] Link to [/t2/](https://a.test/t2/): add a sentence that links to it (100 % "
                "sure)\n");
  EXPECT_EQ(internal_links_text(plan({})), "# Internal links\n\n" + std::string(kPlanned)
                                               + "\n\nNo link was worth adding in this plan.\n");
}

TEST(InternalLinks, EscapesTitlesAndAnchors) {
  const records::LinkPlan p = plan({suggestion("https://a.test/", "[Home]\n<b>", "https://a.test/x",
                                               "Title ] [with] <script>", "a `b` ]( c", 0.9)});
  // The line break in the source title has to become a blank, or the rest of it would fall out of
  // the heading. In the anchor "]( c" escaping the bracket is enough to stop it from closing a
  // link, so the parenthesis stays bare.
  const std::string text = internal_links_text(p);
  EXPECT_NE(text.find("## Edit / \u2014 \\[Home\\] &lt;b>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Title \\] \\[with\\] &lt;script>](https://a.test/x): link the words "
                      "\u00aba \\`b\\` \\]( c\u00bb"),
            std::string::npos)
      << text;
}

// The verdict is passed as a word and not as an enum value, which lets a test store a spelling
// such as "Mixed".
records::GapReport gap(std::string url, std::string query, std::string competitor,
                       std::string verdict, double own, double theirs) {
  records::GapReport g;
  g.url = std::move(url);
  g.query = std::move(query);
  g.competitor_url = std::move(competitor);
  g.competitor_title = "Rival";
  g.verdict = tavro::codec::OpenEnum<records::GapVerdict>(verdict);
  g.own_coverage = own;
  g.competitor_coverage = theirs;
  return g;
}

// Unlike kPlanned this ends with a newline, so each expected section starts with one "\n" to make
// the blank line.
constexpr std::string_view kGapsHead =
    "# Content gaps\n\nWhere an answer engine cited a competitor instead of the page, and what "
    "that competitor covers that the page does not. Write each missing point in the page's own "
    "words, with your own facts: never copy the competitor.\n";

TEST(ContentGaps, ShowsTheNewestOfEachComparison) {
  records::GapReport newest = gap("https://a.test/p", "how?", "https://r.test/", "content", 3, 2.5);
  newest.summary = "They list prices.";
  records::GapPoint missing;
  missing.heading = "Prices";
  missing.text = "A price table.";
  missing.status = records::GapStatus::missing;
  records::GapPoint partial;
  partial.text = "Delivery times.";
  partial.status = records::GapStatus::partial;
  newest.gaps = {missing, partial};
  records::GapReport failed = gap("https://a.test/q", "why?", "https://r.test/", "mixed", 1, 1);
  failed.error = "HTTP 429";
  // The list is read as newest first, and a comparison is known by page, question and competitor
  // together. The third entry repeats the first on all three and is dropped; the later ones differ
  // in the competitor and get sections of their own, under the same heading text.
  const std::vector<records::GapReport> reports = {
      newest,
      failed,
      gap("https://a.test/p", "how?", "https://r.test/", "mixed", 1, 1),  // older: dropped
      gap("https://a.test/p", "how?", "https://s.test/", "Mixed", -1, 2),
      gap("https://a.test/p", "how?", "https://t.test/", "authority", 2, 2),
      gap("https://a.test/p", "how?", "https://u.test/", "mixed", 2, 2),
  };
  // Nothing of /q appears, because its report carries an error. Scores are printed with one
  // decimal, so 3 reads 3.0/4. The entry with the verdict "Mixed" and an own coverage of -1 is
  // shown as not judged, without a score sentence. A point without a heading starts directly with
  // its text.
  EXPECT_EQ(content_gaps_text(reports),
            std::string(kGapsHead) +
                "\n## /p \u2014 \u00abhow?\u00bb\n\n"
                "Cited instead: https://r.test/ (Rival). **content gap: they answer more of the "
                "question**. Answers the question: you 3.0/4, them 2.5/4.\n"
                "\nThey list prices.\n"
                "\n- [ ] **Prices**: A price table. _(missing)_\n"
                "- [ ] Delivery times. _(only touched on)_\n"
                "\n## /p \u2014 \u00abhow?\u00bb\n\n"
                "Cited instead: https://s.test/ (Rival). **not judged**.\n"
                "\n## /p \u2014 \u00abhow?\u00bb\n\n"
                "Cited instead: https://t.test/ (Rival). **authority gap: you answer as well, they "
                "are trusted more**. Answers the question: you 2.0/4, them 2.0/4.\n"
                "\n## /p \u2014 \u00abhow?\u00bb\n\n"
                "Cited instead: https://u.test/ (Rival). **partly content**. Answers the "
                "question: you 2.0/4, them 2.0/4.\n");
  // A list holding nothing but failed reports gives no document, just like an empty list, instead
  // of a heading with nothing under it.
  EXPECT_FALSE(content_gaps_text({failed}));
  EXPECT_FALSE(content_gaps_text({}));
}

TEST(ContentGaps, EscapesWhatModelsAndPagesWrote) {
  records::GapReport g =
      gap("https://a.test/", "[q](x) <i>", "https://r.test/<x>", "content", 1, 2);
  g.competitor_title = "`Rival`";
  g.summary = "# Not a heading\n<script>x</script>";
  records::GapPoint point;
  point.heading = "**bold** ]";
  point.text = "- [x] done <b>";
  point.status = records::GapStatus::missing;
  g.gaps = {point};
  // The report has no error, so the optional holds a text and can be dereferenced.
  const std::string text = *content_gaps_text({g});
  EXPECT_NE(text.find("## / \u2014 \u00ab\\[q\\](x) &lt;i>\u00bb\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Cited instead: https://r.test/%3Cx%3E (\\`Rival\\`)."), std::string::npos);
  // The summary starts a line, so its # needs a backslash. The point's text follows "- [ ] " and a
  // bold heading on the same line, so its leading dash is left alone and its brackets alone are
  // escaped.
  EXPECT_NE(text.find("\n\\# Not a heading &lt;script>x&lt;/script>\n"), std::string::npos);
  EXPECT_NE(text.find("- [ ] ****bold** \\]**: - \\[x\\] done &lt;b> _(missing)_\n"),
            std::string::npos)
      << text;
}

// Adds nothing to the fixture; it gives the stored tests a suite name of their own.
class StoredChecklists : public tavro_mox::testing::ReportsTest {};

TEST_F(StoredChecklists, ReadTheNewestRows) {
  EXPECT_FALSE(run(internal_links_md(*db, 7)));
  // There are two levels here: the outer result says whether reading worked, the inner one whether
  // there was anything to write. No rows is a successful read with no text.
  auto none = run(content_gaps_md(*db, 3));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  // The JSON is placed between single quotes in the SQL, so the records used here must not contain
  // an apostrophe, which would end the literal.
  exec("INSERT INTO link_plans (project_id, crawl_id, payload) VALUES (3, 7, '"
       + links::plan_to_json(plan({})) + "')");
  // Has one suggestion where the older plan has none, so the comparison below can tell which of
  // the two rows was read.
  records::LinkPlan newer =
      plan({suggestion("https://a.test/", "", "https://a.test/x", "X", "", 1)});
  exec("INSERT INTO link_plans (project_id, crawl_id, payload) VALUES (3, 7, '"
       + links::plan_to_json(newer) + "')");
  EXPECT_EQ(run(internal_links_md(*db, 7)), internal_links_text(newer));
  // An unreadable newest plan gives no result; the reader does not fall back to the readable row
  // before it.
  exec("INSERT INTO link_plans (project_id, crawl_id, payload) VALUES (3, 7, 'not json')");
  EXPECT_FALSE(run(internal_links_md(*db, 7)));

  const records::GapReport kept = gap("https://a.test/", "q", "https://r.test/", "content", 1, 2);
  exec("INSERT INTO gap_reports (project_id, url, competitor_url, payload) VALUES (3, 'u', 'c', '"
       + tavro::codec::json::to_string(kept) + "')");
  // Gap reports behave differently from plans: the unreadable row is passed over and the older one
  // is still reported.
  exec(
      "INSERT INTO gap_reports (project_id, url, competitor_url, payload) VALUES (3, 'u', 'c', "
      "'not json')");
  auto read = run(content_gaps_md(*db, 3));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, content_gaps_text({kept}));
}

}  // namespace
}  // namespace tavro_mox::artefacts
