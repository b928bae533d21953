// Question suggestions from a stored crawl: which headings are candidates, the one judge request
// they go out in, and how its numbers become the ranked suggestions, through `suggest_questions`
// against the loopback judge.

#include "visibility/questions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "probe_fixture.hpp"
#include "records/page_report.hpp"

namespace tavro_mox::visibility {
namespace {

using nlohmann::json;
using records::SuggestedQuestion;

// Each table row is a heading and the text `is_question` should store for it. An accepted heading
// is appended as a pair of its cleaned text and the page URL, and a rejected one leaves the vector
// empty.
TEST(QuestionCandidates, KeepsQuestionsOfThreeToTwentyWordsOnceEach) {
  const std::string twenty =
      "One two three four five six seven eight nine ten eleven twelve "
      "thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty?";
  struct Case {
    std::string heading;
    std::string kept;  // "" when not a candidate
  };
  // Two words are too few, twenty are accepted and "Zero " makes twenty-one. The no-break space
  // U+00A0 counts as whitespace, so runs of blanks shrink to one space. The last character has to
  // be the ASCII question mark: the full-width U+FF1F and a trailing "?!" are both turned down.
  for (const Case& c : {Case{"Why us?", ""},
                        {"How does it work?", "How does it work?"},
                        {"  How\u00a0 much   does it cost? ", "How much does it cost?"},
                        {"How much does it cost\uff1f", ""},
                        {"How much does it cost?!", ""},
                        {twenty, twenty},
                        {"Zero " + twenty, ""}}) {
    // A fresh set for each row keeps a heading accepted earlier from making a later one look like
    // a repeat.
    std::unordered_set<std::string> seen;
    std::vector<Candidate> candidates;
    is_question(seen, c.heading, "https://a.test/", candidates);
    if (c.kept.empty()) {
      EXPECT_TRUE(candidates.empty()) << c.heading;
    } else {
      ASSERT_EQ(candidates.size(), 1U) << c.heading;
      EXPECT_EQ(candidates[0].first, c.kept);
    }
  }
  std::unordered_set<std::string> seen;
  std::vector<Candidate> candidates;
  // Both calls share one set. The second heading differs in case and spacing alone, so it counts
  // as the same question, and the spelling and URL that came first stay.
  is_question(seen, "How does Acme work?", "https://a.test/one", candidates);
  is_question(seen, " how  DOES acme work?", "https://a.test/two", candidates);
  EXPECT_EQ(candidates, (std::vector<Candidate>{{"How does Acme work?", "https://a.test/one"}}));
}

TEST(QuestionRanking, KeepsPointSixAndUpMostLikelyFirstInCandidateOrderOnTies) {
  const std::vector<Candidate> candidates = {{"What is A?", "u0"}, {"What is B?", "u1"},
                                             {"What is C?", "u2"}, {"What is D?", "u3"},
                                             {"What is E?", "u4"}, {"What is F?", "u5"}};
  // An answer finds its candidate by position: `ask_2` belongs to `candidates[2]`. Here `ask_1`
  // falls just under 0.6, `ask_3` is of the wrong kind despite its 0.95, and `ask_5` is not a
  // number, which leaves three of six.
  jev::Answers answers;
  answers["ask_0"] = {jev::AnswerKind::noul, "", 0.6, 0};
  answers["ask_1"] = {jev::AnswerKind::noul, "", 0.59, 0};
  answers["ask_2"] = {jev::AnswerKind::noul, "", 0.9, 0};
  answers["ask_3"] = {jev::AnswerKind::choice, "yes", 0.95, 0};
  answers["ask_4"] = {jev::AnswerKind::noul, "", 0.6, 0};
  answers["ask_5"] = {jev::AnswerKind::noul, "", std::nan(""), 0};
  // The last argument holds the questions already tracked. It is given in lower case and still
  // sets the flag on "What is E?". A and E tie at 0.6, so A comes first as the earlier candidate.
  const auto got = rank_suggestions(candidates, answers, {"what is e?"});
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0], (SuggestedQuestion{"What is C?", "u2", 0.9, false}));
  EXPECT_EQ(got[1], (SuggestedQuestion{"What is A?", "u0", 0.6, false}));
  EXPECT_EQ(got[2], (SuggestedQuestion{"What is E?", "u4", 0.6, true}));
}

class SuggestQuestions : public ProbeTest {
 protected:
  void SetUp() override {
    exec("INSERT INTO projects (id, name, site_url) VALUES (4, 'Acme', 'https://acme.test/')");
    exec("INSERT INTO crawls (id, project_id, seed_url) VALUES (9, 4, 'https://acme.test/')");
    judge.route("/v1/systemone", [this](const testing::Seen& seen) {
      sent.push_back(json::parse(seen.body));
      json answers = json::object();
      for (const auto& [id, question] : sent.back()["questions"].items()) {
        answers[id] = {{"type", "noul"}, {"noul", numbers.value(id, 0.8)}, {"confidence", 0.7}};
      }
      return testing::json_reply(json{{"answers", answers}}.dump());
    });
  }

  // Stores one page of crawl 9 as a serialised report. Headings can come from two places, the
  // question and answer pairs or the reader blocks, and a block carries its own question flag.
  // `ok` set to false stands for a page that was not fetched.
  void store_page(const std::string& url, const std::vector<std::string>& qa,
                  const std::vector<std::pair<std::string, bool>>& blocks, bool ok = true,
                  const std::string& final_url = "") {
    records::PageReport report;
    report.url = url;
    report.final_url = final_url;
    report.fetched_ok = ok;
    for (const auto& q : qa) report.qa.push_back({q, "answer"});
    for (const auto& [text, question] : blocks) {
      records::ReaderBlock block;
      block.text = text;
      block.is_question = question;
      report.reader.blocks.push_back(block);
    }
    auto done =
        run(db->pool().execute("INSERT INTO crawl_pages (crawl_id, url, payload) VALUES (9, ?, ?)",
                               {url, report.to_json()}));
    ASSERT_TRUE(done);
  }

  std::vector<json> sent;
  json numbers = json::object();
};

TEST_F(SuggestQuestions, FailsWithoutAKeyNoCrawlOrNoHeadings) {
  // Crawl 999 does not exist in either of the first two calls, so the differing errors fix the
  // order of the checks: the judge's key first, then the crawl.
  EXPECT_EQ(call("suggest_questions", args(999)).error().display(), kSuggestNeedsJudge);
  save_keys();
  EXPECT_EQ(call("suggest_questions", args(999)).error().display(), kCrawlGone);
  // Neither page yields a candidate: the first has a two-word question and a block not flagged as
  // one, the second a good heading on a page whose fetch failed. With no candidates the judge is
  // not asked.
  store_page("https://acme.test/a", {"Why us?"}, {{"What does it cost in total?", false}});
  store_page("https://acme.test/b", {"How does billing work here?"}, {}, false);
  EXPECT_EQ(call("suggest_questions", args(9)).error().display(), kNoQuestionHeadings);
  EXPECT_TRUE(sent.empty());
}

TEST_F(SuggestQuestions, SendsTheCandidatesOnceAndMarksTrackedQuestions) {
  save_keys();
  // A payload that does not parse must not fail the command; the readable pages of the same crawl
  // still give their headings.
  exec("INSERT INTO crawl_pages (crawl_id, url, payload) VALUES (9, 'x', 'not json')");
  store_page("https://acme.test/pricing", {"How much does Acme cost?"},
             {{"Is there a free trial?", true}, {"Not flagged but ends with a mark?", false}}, true,
             "https://www.acme.test/pricing");
  // The first heading repeats the pricing page's in another case, so it takes no number of its
  // own. That makes the free trial `q1` and the cancel question `q2`, and the pricing page keeps
  // the shared one.
  store_page("https://acme.test/faq", {"HOW much does acme cost?"},
             {{"Can I cancel any time?", true}});
  // The stored query differs from the heading in case and outer blanks, yet has to mark it as
  // tracked.
  exec(
      "INSERT INTO probe_schedules (project_id, url, query) VALUES (4, 'u', '  is there a FREE "
      "trial?  ')");
  // The numbers reverse the first two candidates, 0.95 before 0.7, and 0.2 drops the third. The
  // URLs expected below are the page's final URL, not the one it was stored under.
  numbers = {{"ask_0", 0.7}, {"ask_1", 0.95}, {"ask_2", 0.2}};

  const auto got = answer<std::vector<SuggestedQuestion>>("suggest_questions", args(9));
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0]["state"], (json{{"candidates",
                                     {{"q0", "How much does Acme cost?"},
                                      {"q1", "Is there a free trial?"},
                                      {"q2", "Can I cancel any time?"}}},
                                    {"note", "Question-style headings found on one website."}}));
  EXPECT_EQ(sent[0]["questions"]["ask_1"]["instructions"],
            "Would a real person plausibly type the question at `candidates.q1` (as written, or "
            "nearly so) into an AI assistant such as ChatGPT to find something out?");
  EXPECT_EQ(sent[0]["questions"]["ask_1"]["type"], "noul");
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0], (SuggestedQuestion{"Is there a free trial?", "https://www.acme.test/pricing",
                                       0.95, true}));
  EXPECT_EQ(got[1], (SuggestedQuestion{"How much does Acme cost?", "https://www.acme.test/pricing",
                                       0.7, false}));
}

TEST_F(SuggestQuestions, SendsAtMostFortyCandidatesAndAnswersAtMostFifteen) {
  save_keys();
  std::vector<std::string> headings;
  // Fifty distinct headings exceed both limits. The request stops at `q39`, and since each answer
  // is the default 0.8, the tie keeps candidate order and the fifteenth suggestion is number 14.
  for (int i = 0; i < 50; ++i) headings.push_back("What is plan number " + std::to_string(i) + "?");
  store_page("https://acme.test/plans", headings, {});
  const auto got = answer<std::vector<SuggestedQuestion>>("suggest_questions", args(9));
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0]["state"]["candidates"].size(), 40U);
  EXPECT_EQ(sent[0]["state"]["candidates"]["q39"], "What is plan number 39?");
  ASSERT_EQ(got.size(), 15U);
  EXPECT_EQ(got[14].question, "What is plan number 14?");
}

}  // namespace
}  // namespace tavro_mox::visibility
