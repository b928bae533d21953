// Drafts: the format detection and rendering, the analysis as a page, reading a draft file from
// a real folder, and judging against a loopback judge.

#include "artefacts/draft.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "support/test_server.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/temp_dir.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::artefacts {
namespace {

using nlohmann::json;

// Takes a draft from raw text to a verdict: its format is detected, it is rendered to an HTML
// page, that page is analysed, and a judge scores how well it answers a question. The calls are
// coroutines, which this fixture runs to their end on its own runtime so that tests can assert on
// plain results. JudgeDraft builds on it with a local HTTP server whose reply is chosen by the
// question asked. Refusals made before any request come back as errors, while trouble with the
// judge's answer comes back as a value that carries an error text.
class Drafts : public ::testing::Test {
 protected:
  template <class T>
  T run(tavro::rt::Task<T> task) {
    return tavro::rt::block_on(runtime, std::move(task));
  }
  tavro::rt::Runtime runtime{2, 2};
};

TEST(DraftFormat, DetectsHtmlByItsStart) {
  struct Case {
    std::string draft;
    records::DraftFormat format;
    bool wrapped;
  };
  // The first tag after leading white space decides, in either letter case. A block tag such as
  // div, p or h2 makes the draft HTML, while span and pre leave it Markdown. A fragment is wrapped
  // in a page with a main element; a draft with its own doctype is not.
  const Case cases[] = {
      {"  \n <DIV>text</div>", records::DraftFormat::html, true},
      {"<!DOCTYPE html><html><body><p>x</p></body></html>", records::DraftFormat::html, false},
      {"<p>one</p>", records::DraftFormat::html, true},
      {"<h2>Sub</h2><p>x</p>", records::DraftFormat::html, true},
      {"<span>inline</span>", records::DraftFormat::markdown, false},
      {"Plain text, no markup.", records::DraftFormat::markdown, false},
      {"<pre>not a block start</pre>", records::DraftFormat::markdown, false},
  };
  for (const Case& c : cases) {
    const DraftDocument doc = markdown_to_html(c.draft);
    EXPECT_EQ(doc.format, c.format) << c.draft;
    // The wrapper is compared for HTML alone, since a rendered Markdown page has a title in its
    // head and starts differently.
    if (c.format == records::DraftFormat::html) {
      EXPECT_EQ(doc.html.starts_with("<!doctype html><html><head></head><body><main>"), c.wrapped)
          << c.draft;
    }
  }
}

TEST(DraftFormat, RendersMarkdownWithItsTitle) {
  // The title comes from the first heading, and "# Second" does not replace it. The code span
  // keeps its text, escaped as &lt;tricks&gt;, while the inline <b> tag is dropped.
  const DraftDocument doc = markdown_to_html(
      "# Tips & `<tricks>` <b>\n\nA ~~bad~~ good table:\n\n| a | b |\n|---|---|\n| 1 "
      "| 2 |\n\n# Second\n");
  EXPECT_EQ(doc.format, records::DraftFormat::markdown);
  EXPECT_TRUE(doc.html.starts_with(
      "<!doctype html><html><head><title>Tips &amp; &lt;tricks&gt;</title></head>"))
      << doc.html;
  EXPECT_NE(doc.html.find("<del>bad</del>"), std::string::npos) << doc.html;
  EXPECT_NE(doc.html.find("<table>"), std::string::npos);
  // Without a heading the title element is still written, but empty.
  EXPECT_TRUE(markdown_to_html("No heading here.")
                  .html.starts_with("<!doctype html><html><head><title></title></head>"));
}

TEST_F(Drafts, AnalysesTheDraftAsAPage) {
  const std::string draft =
      "# Brewing coffee & `<tea>` <b>at home</b>\n\nHow do you brew coffee?\n\n## How do you brew "
      "coffee?\n\nGrind the beans, heat the water to 94 degrees and pour slowly over the grounds "
      "for about three minutes.\n";
  const auto got = run(analyze_draft(draft, "  coffee "));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->format.word(), "markdown");
  // Inline HTML tags are not part of the title; the escaped title element reads back as written.
  EXPECT_EQ(got->title, "Brewing coffee & <tea> at home");
  EXPECT_GT(got->words, 20);
  // The count stands in two places of the report and has to agree.
  EXPECT_EQ(got->words, got->reader.words);
  // The checks a draft may be given. The loop shows that no other appears, not that each of these
  // does.
  const std::vector<std::string_view> allowed = {
      "h1", "qa", "alt", "depth", "subheads", "quotable", "answer_position"};
  // The loop below would pass on an empty list without testing anything.
  ASSERT_FALSE(got->checks.empty());
  for (const records::Check& check : got->checks) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), check.id.word()), allowed.end())
        << check.id.word();
  }
}

TEST_F(Drafts, BoundsTheDraftAndSkipsAnEmptyOne) {
  std::string exact = "# Title\n\nSome words.\n";
  // Padding with blanks brings the draft to exactly the limit without changing its title, so the
  // one blank added for the next call is what takes it over.
  exact.resize(kDraftLimit, ' ');
  const auto at_limit = run(analyze_draft(exact, ""));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->title, "Title");
  const auto over = run(analyze_draft(exact + " ", ""));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The draft is over 2 MB; paste the article itself, not a whole site.");
  const auto empty = run(analyze_draft(" \n\t\n ", "kw"));
  ASSERT_TRUE(empty);
  // A draft of white space is no error but a default report, whose format is an empty word and not
  // "markdown".
  EXPECT_EQ(*empty, records::DraftReport{});
  EXPECT_EQ(empty->format.word(), "");
}

TEST_F(Drafts, ReadsOnlyABoundedRegularTextFile) {
  tavro_test::TempDir dir;
  // The byte 0xFF cannot occur in UTF-8, and the expected text has U+FFFD in its place. The blank
  // after \xff also ends the escape, which would otherwise take in the letters "ba" as further hex
  // digits.
  dir.write("Notes.MD", "# Notes\n\xff bad byte");
  dir.write("a.markdown", "x");
  dir.write("draft.docx", "x");
  dir.write("README", "x");
  dir.write(".md", "x");
  dir.write("big.txt", std::string(kDraftLimit + 1, 'a'));
  dir.write("exact.txt", std::string(kDraftLimit, 'a'));
  std::filesystem::create_directory(dir / "folder.md");
  // Opening a pipe for reading normally waits for a writer. None comes here, so a reader that
  // opened it that way would hang instead of reporting the file.
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  // Links named like drafts: to a file outside, to the process's environment, to a draft.
  dir.write("secret", "not a draft");
  std::filesystem::create_symlink(dir / "secret", dir / "secret.md");
  std::filesystem::create_symlink("/proc/self/environ", dir / "environ.md");
  // Points to a real draft in the same folder, which shows that a link is refused for being a link
  // and not for what it leads to.
  std::filesystem::create_symlink("a.markdown", dir / "alias.md");
  // Leads back to the folder itself, so through/a.markdown is the same file as a.markdown, reached
  // over a linked directory.
  std::filesystem::create_directory_symlink(dir.path(), dir / "through");
  const std::string root = dir.path().string() + "/";
  const auto link = [&root](const std::string& name) {
    return "Could not read " + root + name
           + ": it is a symbolic link; pick the file it points to instead";
  };
  struct Case {
    std::string path;
    std::string result;  // the text, or the failure
    bool ok;
  };
  // Blanks around the path are trimmed and the extension matches in either case, as Notes.MD
  // shows. The name ".md" counts as having no extension. The two large files lie at the limit and
  // one byte above it.
  const Case cases[] = {
      {"  " + root + "Notes.MD ", "# Notes\n\ufffd bad byte", true},
      {root + "a.markdown", "x", true},
      {root + "exact.txt", std::string(kDraftLimit, 'a'), true},
      {root + "draft.docx", "Pick a Markdown, HTML or text file.", false},
      {root + "README", "Pick a Markdown, HTML or text file.", false},
      {root + ".md", "Pick a Markdown, HTML or text file.", false},
      {root + "..", "Pick a Markdown, HTML or text file.", false},
      {root + "missing.md", "Could not open " + root + "missing.md: No such file or directory",
       false},
      {root + "big.txt", root + "big.txt is over 2 MB.", false},
      {root + "folder.md", "Could not read " + root + "folder.md: it is not a regular file", false},
      {root + "pipe.md", "Could not read " + root + "pipe.md: it is not a regular file", false},
      {root + "secret.md", link("secret.md"), false},
      {root + "environ.md", link("environ.md"), false},
      {root + "alias.md", link("alias.md"), false},
      // Only the last name is the draft's own: a linked folder on the way is the user's choice.
      {root + "through/a.markdown", "x", true},
  };
  for (const Case& c : cases) {
    const auto got = run(read_draft_file(c.path));
    // Must stop the case on a mismatch, because the next line reads the value or the error
    // according to c.ok, and reading the side that is not there is undefined.
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *got : got.error(), c.result) << c.path;
  }
}

// Takes the settings by value, so the coroutine holds its own copy until it is awaited.
tavro::rt::Task<DraftSettings> fixed(DraftSettings settings) {
  co_return settings;
}

// The question doubles as the script for the judge: "refused" gives a 401, "no score" an answer
// under another name, and anything else is parsed as the score to return. A new test must
// therefore ask a number or one of these two phrases.
class JudgeDraft : public Drafts {
 protected:
  void SetUp() override {
    tavro_mox::testing::map_to_loopback("judge.test");
    web::http::stand_in_for_outside_service("judge.test");
    judge.route("/judge", [this](const tavro_mox::testing::Seen& seen) {
      ++calls;
      const json body = json::parse(seen.body);
      last = body;
      const std::string query = body["state"]["query"];
      if (query == "refused") {
        return tavro_mox::testing::Reply{.status = 401,
                                         .headers = {{"content-type", "application/json"}},
                                         .body = R"({"error":{"message":"bad key"}})"};
      }
      json answers = json::object();
      if (query == "no score") {
        answers["other"] = {{"type", "score"}, {"score", 3}};
      } else {
        answers["coverage"] = {{"type", "score"}, {"score", std::stod(query)}, {"confidence", 0.7}};
      }
      return tavro_mox::testing::Reply{.headers = {{"content-type", "application/json"}},
                                       .body = json{{"answers", answers}}.dump()};
    });
  }

  // The services object is a local, which works because run finishes the task before this function
  // returns. The key has a default, so tests of a missing key pass an empty or blank one.
  std::expected<records::DraftCoverage, std::string> judged(std::string content,
                                                            std::string question,
                                                            std::string key = "sk") {
    DraftSettings settings;
    settings.request_timeout = 5;
    settings.judge = {std::move(key), "", judge.url_on("judge.test", "/judge")};
    DraftServices services{[settings] { return fixed(settings); }};
    return run(judge_draft(services, std::move(content), std::move(question)));
  }

  // Counts the requests that reached the judge, which is how a test proves that a draft was turned
  // down beforehand.
  std::atomic<int> calls = 0;
  // Body of the latest request; each new one overwrites it, so read it before judging again.
  json last;
  tavro_mox::testing::TestServer judge;
};

std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "word ";
  return out;
}

TEST_F(JudgeDraft, RefusesBeforeAsking) {
  struct Case {
    std::string content;
    std::string question;
    std::string key;
    std::string error;
  };
  // The first two cases break several rules at once and so fix the order of the checks: the blank
  // question is reported before the size, and the size before the missing key. The last case has
  // 19 words, one fewer than the smallest draft accepted below.
  const Case cases[] = {
      {std::string(kDraftLimit + 1, 'a'), "  ", "", "Type the question the draft should answer."},
      {std::string(kDraftLimit + 1, 'a'), "q", "", "The draft is over 2 MB."},
      {words(30), "q", "  ", "Add a TypeSafe key in Settings to judge the draft with Jev."},
      {words(19), "q", "sk", "The draft has too little text to judge yet."},
  };
  for (const Case& c : cases) {
    const auto got = judged(c.content, c.question, c.key);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(JudgeDraft, AnswersTheScoreInWords) {
  struct Case {
    std::string question;
    records::DraftCoverage coverage;
  };
  const Case cases[] = {
      {"0.4", {0.4, 0.7, "does not address the question", ""}},
      {"1.5", {1.5, 0.7, "answers part of it", ""}},
      {"3.5", {3.5, 0.7, "answers it completely", ""}},
      {"no score", {-1, 0, "", "TypeSafe answered without a coverage score."}},
  };
  for (const Case& c : cases) {
    // The blanks around the question test its trimming: the judge compares the text exactly, so an
    // untrimmed "no score" would not match.
    const auto got = judged(words(20), "  " + c.question + " ");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.coverage) << c.question;
  }
  // The heading supplies the title "Draft" sent to the judge, while the URL is the fixed word
  // "draft", as a draft has no address.
  ASSERT_TRUE(judged("# Draft\n\n" + words(20), "2"));
  EXPECT_EQ(last["state"]["query"], "2");
  EXPECT_EQ(last["state"]["page"]["url"], "draft");
  EXPECT_EQ(last["state"]["page"]["title"], "Draft");
  EXPECT_EQ(last["questions"]["coverage"]["type"], "score");
  EXPECT_EQ(last["questions"]["coverage"]["criteria"].size(), 5u);
  const auto refused = judged(words(30), "refused");
  // A refusal by the judge is still a value: coverage is -1, meaning not judged, and the error
  // names the HTTP status.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->coverage, -1);
  EXPECT_NE(refused->error.find("HTTP 401"), std::string::npos) << refused->error;
  EXPECT_EQ(coverage_word(-1), "not judged");
  // The wording changes at the half points, and a half belongs to the upper step: 0.4 does not
  // address the question, but 0.5 is already on the subject.
  EXPECT_EQ(coverage_word(2.5), "answers it, without the specifics");
  EXPECT_EQ(coverage_word(0.5), "on the subject, but no answer");
}

}  // namespace
}  // namespace tavro_mox::artefacts
