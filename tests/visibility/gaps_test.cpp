// Competitor gap reports: the shortening and host rules, the passage selection, the verdict and
// its summary, and `compare_competitor`, `list_gap_reports` and `delete_gap_report` against the
// loopback judge, the user's page and competitor pages served on loopback.

#include "visibility/gaps.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "probe_fixture.hpp"

namespace tavro_mox::visibility {
namespace {

using nlohmann::json;
using records::GapPoint;
using records::GapReport;

TEST(GapText, ShortensAndBaresHosts) {
  // Whitespace runs become one space and the ends are trimmed before the length is measured.
  EXPECT_EQ(passage_text("  a \n\t b  ", 10), "a b");
  // The limit counts characters, not bytes: each of these takes two bytes in UTF-8, yet three are
  // kept. The ellipsis comes on top of the limit.
  EXPECT_EQ(passage_text("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026");
  // A text exactly at the limit gets no ellipsis.
  EXPECT_EQ(passage_text("abc", 3), "abc");
  struct Case {
    std::string_view address;
    std::string_view host;
  };
  for (const Case& c : {Case{"https://WWW.Rival.test/a", "rival.test"},
                        {"https://www.www.rival.test/", "rival.test"},
                        {"https://www.www./", ""},
                        {"not a url", "not a url"},
                        {"http://[::1]:8080/", "[::1]"}}) {
    EXPECT_EQ(bare_host(c.address), c.host) << c.address;
  }
}

// The word count is set apart from the text: the filler has seven words whatever `words` says, so
// the ranking can be tested at its limits without long texts.
records::Passage passage(std::int32_t index, std::int32_t words, std::int32_t score,
                         std::string text = "plain filler words about nothing in particular") {
  records::Passage p;
  p.index = index;
  p.words = words;
  p.score = score;
  p.text = std::move(text);
  return p;
}

TEST(GapPassages, RanksByScoreAndQuestionWordsKeepsFourteenInPageOrder) {
  // Eleven words are too few for a passage to be ranked at all; twelve, on the next line, are
  // enough.
  EXPECT_FALSE(rank_passage(passage(0, 11, 100), {}));
  EXPECT_EQ(rank_passage(passage(0, 12, 100), {}), 10);
  // The score of 40 gives 4 and the match on "pricing" adds 20. A match thus outweighs the 10 that
  // a full score of 100 brings.
  EXPECT_EQ(rank_passage(passage(0, 12, 40, "the pricing of invoices"), {"pricing"}), 24);

  std::vector<records::Passage> many;
  // Scores fall from 100 to 81 down the page, so among the fillers the earlier passage is never
  // the worse one.
  for (std::int32_t i = 0; i < 20; ++i) many.push_back(passage(i, 30, 100 - i));
  many.push_back(passage(20, 30, 0, "invoices pricing for teams"));
  // Index 20 ranks highest through its match and takes one of the fourteen places. The other
  // thirteen go to indexes 0 to 12, and 13 to 19 are dropped. The result is put back in page
  // order, so the best passage stands last.
  const auto kept = select_passages(many, "What is the pricing?");
  ASSERT_EQ(kept.size(), 14U);
  EXPECT_EQ(kept.front().index, 0);
  EXPECT_EQ(kept[12].index, 12);
  EXPECT_EQ(kept.back().index, 20);  // the matching passage wins despite its score
}

TEST(GapVerdict, SummariesFollowTheCoverageAndThePoints) {
  // Apart from the status the points are identical, so the cases differ in coverage and statuses
  // alone.
  const auto point = [](std::string_view status) {
    return GapPoint{"", "t", tavro::codec::OpenEnum<records::GapStatus>(status), 0.9, 0.8};
  };
  struct Case {
    double own;
    double theirs;
    std::vector<std::string_view> statuses;
    std::string_view verdict;
    std::string summary;
  };
  // A lead of 0.75 with one point is enough for "content", but a lead of 2.0 without points is
  // "mixed". At 3.0 against 3.2 the verdict is "authority" although a point is missing. A coverage
  // of -1 means it was not judged, and no comparison is drawn from it.
  for (const Case& c : {
           Case{2.0,
                3.0,
                {"missing", "missing", "partial"},
                "content",
                "rival.test answers the question more completely (3.0/4 against your 2.0/4). It "
                "makes 2 points your page does not and 1 point yours only touches. Closing those "
                "is the content work."},
           {2.0,
            3.0,
            {"missing", "missing", "missing"},
            "content",
            "rival.test answers the question more completely (3.0/4 against your 2.0/4). It "
            "makes 3 points your page does not. Closing those is the content work."},
           {2.25, 3.0, {"partial"}, "content", ""},
           {3.0,
            3.2,
            {"missing"},
            "authority",
            "Your page answers as fully as rival.test (3.0/4 against 3.2/4). The engine chose "
            "them for another reason \u2014 authority, freshness, links or mentions \u2014 not "
            "for what the page says."},
           {2.9,
            3.2,
            {},
            "mixed",
            "rival.test is somewhat more complete (3.2/4 against your 2.9/4) with 0 points you "
            "do not make. Worth closing, but content alone may not flip the citation."},
           {1.0, 3.0, {}, "mixed", ""},
           {-1,
            3.0,
            {"missing"},
            "unknown",
            "Coverage could not be judged; the points below are what Jev could compare."},
       }) {
    GapReport report;
    report.competitor_url = "https://www.rival.test/page";
    report.own_coverage = c.own;
    report.competitor_coverage = c.theirs;
    for (auto status : c.statuses) report.gaps.push_back(point(status));
    // The verdict and the summary are written into the report itself, so the coverages and the
    // points must be in place first.
    conclude(report);
    EXPECT_EQ(report.verdict.word(), c.verdict) << c.own << " " << c.theirs;
    // An empty expected summary means that the case checks the verdict alone.
    if (!c.summary.empty()) EXPECT_EQ(report.summary, c.summary);
  }
}

TEST(GapPayload, ReadsMissingKeysAsEmptyAndRefusesDuplicates) {
  const auto read = parse_gap_report(R"({"url":"u","verdict":"content","gaps":[{"text":"t"}]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, "u");
  // A missing coverage reads as 0.0, not as the -1 that marks an unjudged page.
  EXPECT_EQ(read->own_coverage, 0.0);
  EXPECT_EQ(read->gaps.at(0).text, "t");
  // A repeated key makes the whole payload unreadable; neither value is picked.
  EXPECT_FALSE(parse_gap_report(R"({"url":"u","url":"v"})"));
  EXPECT_FALSE(parse_gap_report("not json"));
  EXPECT_FALSE(parse_gap_report(R"({"url":5})"));
  GapReport report;
  report.own_coverage = -1;
  const std::string text = gap_report_json(report);
  // The fields are written in a fixed order with the id first, not sorted by name.
  EXPECT_TRUE(text.starts_with(R"({"id":0,"project_id":0,"url":"")")) << text;
  // The unjudged mark is kept as a number with a decimal point and survives being stored.
  EXPECT_NE(text.find(R"("own_coverage":-1.0)"), std::string::npos) << text;
}

// Each part has its own heading and its own words, so no two passages are alike. The words hold no
// spaces, which keeps the count exact.
std::string paragraphs(int count, int words) {
  std::string out;
  for (int p = 0; p < count; ++p) {
    out += "<h2>Part " + std::to_string(p) + "</h2><p>";
    for (int w = 0; w < words; ++w)
      out += "pricing" + std::to_string(p) + "w" + std::to_string(w) + " ";
    out += "</p>";
  }
  return out;
}

class Gaps : public ProbeTest {
 protected:
  Gaps() {
    testing::map_to_loopback("rival.test");
    web::http::stand_in_for_outside_service("rival.test");
    testing::map_to_loopback("www.rival.test");
    web::http::stand_in_for_outside_service("www.rival.test");
    // The title has two spaces so that the report can show them collapsed. Twenty words per
    // paragraph clear the minimum of twelve for a passage.
    rival.route("/page", html("<html><head><title>Rival  pricing</title></head><body><main>"
                              "<h1>Rival</h1>"
                              + paragraphs(3, 20) + "</main></body></html>"));
    rival.route("/moved", testing::Reply{.status = 301, .headers = {{"location", "/page"}}});
    // These two pages sit on either side of the length limit: 39 words are refused as too little
    // text, 40 are compared.
    rival.route("/thin", html("<html><body><main><p>" + words(39) + "</p></main></body></html>"));
    rival.route("/enough", html("<html><body><main><p>" + words(40) + "</p></main></body></html>"));
    judge.route("/v1/systemone", [this](const testing::Seen& seen) { return judged(seen); });
  }

  static std::string words(int count) {
    std::string out;
    for (int w = 0; w < count; ++w) out += "word" + std::to_string(w) + " ";
    return out;
  }

  static testing::Reply html(std::string body) {
    return testing::Reply{.headers = {{"content-type", "text/html; charset=utf-8"}},
                          .body = std::move(body)};
  }

  // Plays the judge by question id: "coverage" gets a score, "rel_" a relevance and "have_" a
  // choice. One handler can thus serve the three different requests of a comparison.
  testing::Reply judged(const testing::Seen& seen) {
    const json body = json::parse(seen.body);
    {
      // The three judge requests of a comparison arrive at once.
      const std::lock_guard<std::mutex> lock(sent_mutex);
      sent.push_back(body);
    }
    // The request is recorded before this check, so `sent` also holds the ones that are made to
    // fail.
    if (fail_with != 0) return testing::json_reply(R"({"error":"no"})", fail_with);
    json answers = json::object();
    for (const auto& [id, q] : body["questions"].items()) {
      if (id == "coverage") {
        // The two coverage requests differ in the page they carry, and its address decides the
        // score: 2.0 for the user's page, 3.0 for the rival.
        const bool own = body["state"]["page"]["url"] == page();
        answers[id] = {{"type", "score"}, {"score", own ? 2.0 : 3.0}, {"confidence", 0.8}};
      } else if (id.starts_with("rel_")) {
        // Passage 1 lands just under the relevance line, so it must not become a gap even though
        // its "have_" answer defaults to "missing".
        answers[id] = {
            {"type", "noul"}, {"noul", id == "rel_1" ? 0.5499 : 0.9}, {"confidence", 0.9}};
      } else if (id.starts_with("have_")) {
        answers[id] = {
            {"type", "choice"}, {"choice", choices.value(id, "missing")}, {"confidence", 0.6}};
      }
    }
    // Each reply reports 250,000 tokens, so a full comparison must add up to 750,000.
    return testing::json_reply(
        json{{"answers", answers}, {"usage", {{"input_tokens", 250'000}}}}.dump());
  }

  tavro::Bytes compare(const std::string& competitor,
                       const std::string& query = "What does it cost?") {
    // The spaces before the page's address check that it is trimmed before it is used and stored.
    return args(1, "  " + page(), query, competitor);
  }
  // An unexpected success comes back as a word of its own, so a failing comparison shows what
  // happened instead of reading an error that is not there.
  std::string failure(const std::string& competitor) {
    auto got = call("compare_competitor", compare(competitor));
    if (got) return "succeeded";
    return std::string(got.error().display());
  }

  testing::TestServer rival;
  std::mutex sent_mutex;
  std::vector<json> sent;
  // Maps "have_" ids to the judge's choice; ids left out are answered "missing".
  json choices = json::object();
  // Zero lets the judge answer normally; another value is sent as the HTTP status of each reply.
  int fail_with = 0;
};

TEST_F(Gaps, RefusesBeforeFetchingWhatItCannotCompare) {
  // The blank question is reported first, although the competitor address is invalid and no key is
  // saved.
  EXPECT_EQ(call("compare_competitor", compare("::", "  ")).error().display(),
            kComparisonNeedsQuestion);
  EXPECT_EQ(failure(rival.url_on("rival.test", "/page")), kComparisonNeedsJudge);
  save_keys();
  EXPECT_TRUE(failure("rival.test/page").starts_with("Invalid competitor URL: "))
      << failure("rival.test/page");
  EXPECT_EQ(failure("http://localhost:1/x"),
            "localhost is a local or private address, which this app only fetches when you "
            "enter it yourself");
  EXPECT_EQ(failure("http://10.1.2.3/"),
            "10.1.2.3 is a local or private address, which this app only fetches when you enter "
            "it yourself");
  EXPECT_EQ(failure(rival.url_on("www.rival.test", "/missing")),
            "Could not read rival.test: HTTP 404");
  EXPECT_EQ(failure(rival.url_on("rival.test", "/thin")),
            "rival.test returned too little readable text to compare (a bot wall or a "
            "script-only page).");
  // A competitor page is outside input: the body reader's size cap holds.
  rival.route("/huge", html(std::string(6'000'000, 'a')));
  EXPECT_TRUE(failure(rival.url_on("rival.test", "/huge"))
                  .starts_with("Could not read rival.test: Response too large"))
      << failure(rival.url_on("rival.test", "/huge"));
  // None of the refusals above got as far as the judge, so they cost no tokens.
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(failure(rival.url_on("rival.test", "/enough")), "succeeded");
  // The one row belongs to the comparison that succeeded; the refused ones stored nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM gap_reports"), 1);
  // A loopback address that stands in for a page elsewhere passes this check as it passes the
  // guard: the request is made (and here finds nothing listening).
  web::http::stand_in_for_outside_service("http://[::1]/");
  EXPECT_TRUE(failure("http://[::1]:1/x").starts_with("Could not read [::1]: "))
      << failure("http://[::1]:1/x");
  web::http::clear_outside_stand_ins();
}

TEST_F(Gaps, ComparesStoresListsAndDeletes) {
  save_keys();
  // Passage 0 becomes the gap and passage 2 counts as covered. Passage 1 is left at "missing" but
  // fails on relevance.
  choices = {{"have_0", "partial"}, {"have_2", "covered"}};
  const auto report =
      answer<GapReport>("compare_competitor", compare(rival.url_on("rival.test", "/moved")));
  EXPECT_EQ(report.url, page());
  // The report keeps the address the redirect led to, not the one that was asked for.
  EXPECT_EQ(report.competitor_url, rival.url_on("rival.test", "/page"));
  EXPECT_EQ(report.competitor_title, "Rival pricing");
  EXPECT_EQ(report.query, "What does it cost?");
  EXPECT_EQ(report.model, "jev-latest");
  EXPECT_EQ(report.own_coverage, 2.0);
  EXPECT_EQ(report.competitor_coverage, 3.0);
  // The passage below the relevance line still counts as judged, so judged is more than the
  // covered passage and the gap together.
  EXPECT_EQ(report.judged, 3);
  EXPECT_EQ(report.covered, 1);
  ASSERT_EQ(report.gaps.size(), 1U);  // p1 is below the relevance line, p2 covered
  EXPECT_EQ(report.gaps[0].status.word(), "partial");
  EXPECT_EQ(report.gaps[0].heading, "Part 0");
  EXPECT_EQ(report.verdict.word(), "content");
  EXPECT_EQ(report.input_tokens, 750'000);
  // 750,000 tokens at 0.042 dollars per million come to 0.0315.
  EXPECT_DOUBLE_EQ(report.cost_usd, 0.0315);
  EXPECT_TRUE(report.error.empty());
  EXPECT_GT(report.id, 0);
  EXPECT_FALSE(report.created_at.empty());
  ASSERT_EQ(sent.size(), 3U);
  const json* passages = nullptr;
  // The requests arrive in no fixed order, so the one with the passages is found by its content.
  for (const json& s : sent) {
    if (s["state"].contains("competitor_passages")) passages = &s;
  }
  ASSERT_NE(passages, nullptr);
  EXPECT_EQ((*passages)["state"]["competitor_passages"].size(), 3U);
  // Three passages with a "rel_" and a "have_" question each make six.
  EXPECT_EQ((*passages)["questions"].size(), 6U);

  const auto payload = rows("SELECT payload FROM gap_reports").at(0).at(0);
  // The payload is written before the row has its id and time, so it holds 0 and an empty text for
  // them. The listing has to fill both in from the row, or the comparison with the first report
  // below would fail.
  EXPECT_TRUE(payload.starts_with(R"({"id":0,"project_id":1,)")) << payload;
  EXPECT_TRUE(payload.ends_with(R"("created_at":""})")) << payload;

  EXPECT_TRUE(
      answer<std::vector<GapReport>>("list_gap_reports", args(1, "  " + page() + " ")).size() == 1);
  const auto listed = answer<std::vector<GapReport>>("list_gap_reports", args(1, " "));
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0], report);

  // A payload that cannot be read must not hide the report or fail the listing. The id, project
  // and time still come from the row, so the entry can be deleted.
  exec("UPDATE gap_reports SET payload = 'not json'");
  const auto damaged = answer<std::vector<GapReport>>("list_gap_reports", args(1, ""));
  ASSERT_EQ(damaged.size(), 1U);
  EXPECT_EQ(damaged[0].id, report.id);
  EXPECT_EQ(damaged[0].project_id, 1);
  EXPECT_EQ(damaged[0].created_at, report.created_at);
  EXPECT_TRUE(damaged[0].url.empty());
  EXPECT_TRUE(damaged[0].gaps.empty());

  ASSERT_TRUE(call("delete_gap_report", args(report.id)));
  // The second call finds no row and succeeds all the same.
  ASSERT_TRUE(call("delete_gap_report", args(report.id)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM gap_reports"), 0);
}

TEST_F(Gaps, FailedJudgeRequestsAreStoredOnceInTheError) {
  save_keys();
  // The three judge requests fail alike, which gives three equal messages.
  fail_with = 401;
  const auto report =
      answer<GapReport>("compare_competitor", compare(rival.url_on("rival.test", "/page")));
  EXPECT_EQ(report.verdict.word(), "unknown");
  EXPECT_EQ(report.own_coverage, -1.0);
  EXPECT_FALSE(report.error.empty());
  // Messages are joined with "; ", so its absence shows that the repeated one was kept once.
  EXPECT_EQ(report.error.find("; "), std::string::npos) << report.error;
  EXPECT_NE(report.error.find("HTTP 401"), std::string::npos) << report.error;
  // A comparison that could not be judged is still stored, with its error.
  EXPECT_EQ(count("SELECT COUNT(*) FROM gap_reports"), 1);
}

}  // namespace
}  // namespace tavro_mox::visibility
