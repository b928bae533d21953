// The judgment of a probe's answers: how coverage, stance and claims become diagnosis, fidelity
// and summary (a table over the combining step), whole runs against a loopback judge that
// speaks TypeSafe's wire format, and the stored JSON form.

#include "jev/judgment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/answer_engines.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::jev {
namespace {

using records::Claim;
using records::Judgment;
using testing::Reply;

// The relation comes in as a plain word, so a table row can spell it the way the expected
// diagnosis and fidelity are spelled, and is wrapped here in the OpenEnum that the record holds.
Claim claim(std::string text, const char* relation, double confidence) {
  return Claim{std::move(text), tavro::codec::OpenEnum<records::Relation>(relation), confidence};
}

// One row holds the inputs of a single combine call and the three outputs expected from it. A
// coverage below -10 is no score: it makes the coverage and the stance results both fail with the
// same message, so the claims and stance of such a row are not used.
struct CombineCase {
  const char* name;
  bool cited;
  // Matters only in rows that are not cited. The loop passes cited || mentioned as the answer's
  // last flag, so a cited row counts as mentioned even though it says false here.
  bool mentioned;
  double coverage;  // < -10: the coverage failed
  std::vector<Claim> claims;
  const char* stance;
  // Decides whether the recommendation reaches the summary: at 0.5 and 0.8 "recommended" adds its
  // closing sentence, at 0.49 it is left out.
  double stance_confidence;
  const char* diagnosis;
  const char* fidelity;
  const char* summary;
};

TEST(Combine, DiagnosisFidelityAndSummaryFollowTheAnswers) {
  // Several rows sit on the edge of a threshold. Coverage 2.5 gives authority and 2.49 gives
  // partial, yet both summaries print 2.5/4, because the diagnosis is taken from the exact score
  // and only the text is rounded. A contradiction at 0.55 is uncertain, at 0.6 it is
  // misrepresented and gets quoted. When a threshold changes, both neighbouring rows have to move
  // with it.
  const CombineCase cases[] = {
      {"2.5 uncited is authority",
       false,
       false,
       2.5,
       {},
       "absent",
       0.9,
       "authority",
       "",
       "Not cited although the page answers it, without the specifics (2.5/4). ChatGPT chose "
       "other sources: an authority and distribution problem, not a content problem."},
      {"2.49 is partial",
       false,
       false,
       2.49,
       {},
       "",
       0,
       "partial",
       "",
       "Not cited, and the page only answers part of it (2.5/4). Complete the answer before "
       "expecting a citation."},
      {"1.5 is partial",
       false,
       false,
       1.5,
       {},
       "",
       0,
       "partial",
       "",
       "Not cited, and the page only answers part of it (1.5/4). Complete the answer before "
       "expecting a citation."},
      {"1.0 is content",
       false,
       false,
       1.0,
       {},
       "neutral",
       0.3,
       "content",
       "",
       "Not cited, and the page on the subject, but no answer (1.0/4). Make the page answer the "
       "question, or probe a question it does answer."},
      {"0.0 does not address it",
       false,
       false,
       0.0,
       {},
       "",
       0,
       "content",
       "",
       "Not cited, and the page does not address the question (0.0/4). Make the page answer the "
       "question, or probe a question it does answer."},
      {"3.5 answers it completely",
       false,
       false,
       3.5,
       {},
       "",
       0,
       "authority",
       "",
       "Not cited although the page answers it completely (3.5/4). ChatGPT chose other sources: "
       "an authority and distribution problem, not a content problem."},
      {"a weak contradiction is uncertain",
       true,
       false,
       3.0,
       {claim("Acme costs 5 euros.", "contradicts", 0.55), claim("Acme is fast.", "supports", 0.9)},
       "",
       0,
       "cited",
       "uncertain",
       "Cited, and one thing ChatGPT says may not match the page \u2014 read the claims."},
      {"a firm contradiction is quoted",
       true,
       false,
       3.0,
       {claim("Acme costs 5 euros.", "contradicts", 0.6), claim("Acme is fast.", "supports", 0.9)},
       "",
       0,
       "cited",
       "misrepresented",
       "Cited, and ChatGPT misstates the page: \u00ABAcme costs 5 euros.\u00BB."},
      {"no claims",
       true,
       false,
       3.0,
       {},
       "recommended",
       0.8,
       "cited",
       "no_claims",
       "Cited, and ChatGPT says nothing specific about the page. ChatGPT recommends the brand."},
      {"faithful and recommended",
       true,
       false,
       3.0,
       {claim("Acme is fast.", "supports", 0.9)},
       "recommended",
       0.8,
       "cited",
       "faithful",
       "Cited, and what ChatGPT says about the page matches the page. ChatGPT recommends the "
       "brand."},
      {"says nothing only is unsupported",
       true,
       false,
       3.0,
       {claim("Acme is fast.", "says_nothing", 0.9)},
       "recommended",
       0.49,
       "cited",
       "unsupported",
       "Cited, and ChatGPT attributes things to the page that the page does not say."},
      {"named without a link",
       false,
       true,
       3.0,
       {claim("Acme is fast.", "supports", 0.9)},
       "recommended",
       0.5,
       "authority",
       "faithful",
       "Not cited although the page answers it, without the specifics (3.0/4). ChatGPT chose "
       "other sources: an authority and distribution problem, not a content problem. Named "
       "without a link; what ChatGPT says about the page matches the page. ChatGPT recommends "
       "the brand."},
      {"coverage failed",
       false,
       false,
       -100,
       {},
       "",
       0,
       "unknown",
       "",
       "Not judged: TypeSafe HTTP 401: bad key"},
  };
  for (const CombineCase& c : cases) {
    // Being cited implies being mentioned, so the last flag is set from either column.
    const JudgedAnswer answer{"ChatGPT", "text", c.cited, c.cited || c.mentioned};
    // The failing arm names the full expected type because std::unexpected and Coverage have no
    // common type for the conditional operator; the other arm then converts to it. The confidence
    // of 0.7 is the same for all rows and none of the expectations reads it.
    const std::expected<Coverage, std::string> coverage =
        c.coverage < -10
            ? std::expected<Coverage, std::string>(std::unexpected("TypeSafe HTTP 401: bad key"))
            : Coverage{c.coverage, 0.7};
    // It fails with exactly the text of the coverage failure. The last row expects that text once
    // in the summary, so combine must merge equal messages and not join them.
    const std::expected<StanceResult, std::string> stance =
        c.coverage < -10 ? std::expected<StanceResult, std::string>(
            std::unexpected("TypeSafe HTTP 401: bad key"))
                         : StanceResult{c.claims, c.stance, c.stance_confidence, 0};
    // The empty third argument is the place of the page error, so in this table the page counts as
    // read. The stance goes in by pointer because an answer can also have no stance result at all,
    // which the next test covers with nullptr.
    const Judgment j = combine("jev-latest", answer, "", coverage, &stance, true);
    EXPECT_EQ(j.diagnosis.word(), c.diagnosis) << c.name;
    EXPECT_EQ(j.fidelity.word(), c.fidelity) << c.name;
    EXPECT_EQ(j.summary, c.summary) << c.name;
  }
}

TEST(Combine, EqualFailuresAppearOnceAndAPageErrorLeavesCoverageUnjudged) {
  const JudgedAnswer answer{"Claude", "text", false, true};
  const std::expected<Coverage, std::string> failed = std::unexpected("TypeSafe HTTP 401: bad");
  const std::expected<StanceResult, std::string> stance_failed =
      std::unexpected("TypeSafe HTTP 401: bad");
  // Two failures with the same text must give that text once in the error, not twice in a row.
  Judgment j = combine("m", answer, "", failed, &stance_failed, false);
  EXPECT_EQ(j.error, "TypeSafe HTTP 401: bad");
  // -1 marks a coverage that was not judged. It has to differ from 0, which is a real score: the
  // table's 0.0 row reads as a page that does not address the question.
  EXPECT_EQ(j.coverage, -1);

  const std::expected<StanceResult, std::string> stance = StanceResult{{}, "listed", 0.7, 0};
  // A valid coverage of 3 is passed along with the page error on purpose. The error has to win:
  // without it, an uncited answer at 3.0 would be diagnosed as authority, as in the table, instead
  // of unknown.
  j = combine("m", answer, "Could not read the page for Jev: HTTP 404", Coverage{3, 1}, &stance,
              false);
  EXPECT_EQ(j.coverage, -1);
  EXPECT_EQ(j.diagnosis.word(), "unknown");
  EXPECT_EQ(j.fidelity.word(), "");  // the page was not read
  // The stance is about the answer's own text, so it survives a page that could not be read, while
  // coverage and fidelity do not.
  EXPECT_EQ(j.stance.word(), "listed");
  EXPECT_EQ(j.error, "Could not read the page for Jev: HTTP 404");

  j = combine("m", answer, "", Coverage{3, 1}, nullptr, false);  // the stance job left no value
  EXPECT_EQ(j.stance.word(), "");
  EXPECT_EQ(j.fidelity.word(), "");
}

// Guards the stored form in both directions: the text that is written, and the record that is read
// back from it.
TEST(StoredJudgment, ReadsBackTheSameRecord) {
  Judgment j;
  j.model = "jev-latest";
  j.coverage = -1;
  j.diagnosis = records::Diagnosis::cited;
  j.fidelity = records::Fidelity::misrepresented;
  j.claims = {claim("Acme costs 5 euros.", "contradicts", 0.75)};
  j.stance = records::Stance::listed;
  j.stance_confidence = 0.5;
  j.summary = "Cited.";
  const std::string text = judgment_json(j);
  // The first 42 characters fix the order of the leading keys and show that the unjudged -1 is
  // written as the floating-point number -1.0.
  EXPECT_EQ(text.substr(0, 42), R"({"model":"jev-latest","coverage":-1.0,"cov)");
  // Compares whole records, so the fields not set above have to come back with their defaults too,
  // and a failed parse would not compare equal.
  EXPECT_EQ(parse_judgment(text), j);
  // An object without any keys is still a record: missing fields take their defaults, so coverage
  // is 0 here and not the -1 of an unjudged page. Text that is no JSON document gives no record at
  // all.
  auto empty = parse_judgment("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->coverage, 0);
  EXPECT_FALSE(parse_judgment(""));
}

// The loopback judge: coverage 3.0, stance "recommended", every sentence about the brand and
// supported, except that a sentence holding "5 euros" is contradicted.
class Judge : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::map_to_loopback("judge.test");
    web::http::stand_in_for_outside_service("judge.test");
    server.route("/v1/systemone", [this](const testing::Seen& seen) {
      ++requests;
      return testing::judge_reply(seen, "5 euros");
    });
  }

  // Built on demand, because the address depends on the running test server.
  JevConfig config() const {
    return JevConfig{"ts-key", "", server.url_on("judge.test", "/v1/systemone"), {}};
  }

  testing::TestServer server;
  // Atomic because the server's handler counts here while the test body reads the total.
  std::atomic<int> requests{0};
};

TEST_F(Judge, JudgesEveryAnswerInOrder) {
  const PageText page{"https://acme.test/pricing", "Pricing", "Acme costs 9 euros a month."};
  // The last two flags are cited and mentioned. The first answer mixes a supported sentence with a
  // contradicted one, the second never names the brand, and the third names it without being
  // cited.
  const std::vector<JudgedAnswer> answers = {
      {"ChatGPT", "Acme is a fast tool for small teams. Acme costs 5 euros a month.", true, true},
      {"Claude", "Other tools are popular for many teams today.", false, false},
      {"Gemini", "Acme is a fast tool for small teams and more.", false, true},
  };
  const auto judgments = testing::run(
      judge_answer(page, config(), "What does Acme cost?", "acme.test", {"Acme"}, answers, 10));
  ASSERT_EQ(judgments.size(), 3U);
  EXPECT_EQ(requests.load(), 4);  // one coverage request, one stance request per answer
  EXPECT_EQ(judgments[0].model, "jev-latest");
  EXPECT_EQ(judgments[0].coverage, 3.0);
  // One contradicted sentence is enough: the supported sentence beside it does not soften the
  // result.
  EXPECT_EQ(judgments[0].fidelity.word(), "misrepresented");
  // The contradicted sentence is quoted whole with its own full stop, and the summary's full stop
  // follows the closing mark.
  EXPECT_EQ(judgments[0].summary,
            "Cited, and ChatGPT misstates the page: \u00ABAcme costs 5 euros a month.\u00BB. "
            "ChatGPT recommends the brand.");
  // The second answer is neither cited nor mentioned, so it gets no fidelity and no claims,
  // although its stance was requested too. Its diagnosis comes from the page's coverage of 3.0,
  // which is above the 2.5 needed for authority.
  EXPECT_EQ(judgments[1].fidelity.word(), "");
  EXPECT_TRUE(judgments[1].claims.empty());
  EXPECT_EQ(judgments[1].diagnosis.word(), "authority");
  // Fidelity does not depend on a citation; naming the brand is enough to have the claims checked.
  EXPECT_EQ(judgments[2].fidelity.word(), "faithful");
}

TEST_F(Judge, AnUnreadablePageStillJudgesTheStance) {
  // The page argument carries the bare reason, and judge_answer puts the sentence around it that
  // the error is compared with below.
  const auto judgments = testing::run(
      judge_answer(std::unexpected(std::string("HTTP 404")), config(), "q", "acme.test", {"Acme"},
                   {{"ChatGPT", "Acme is great.", true, true}}, 10));
  ASSERT_EQ(judgments.size(), 1U);
  EXPECT_EQ(requests.load(), 1);  // no coverage request
  EXPECT_EQ(judgments[0].error, "Could not read the page for Jev: HTTP 404");
  EXPECT_EQ(judgments[0].stance.word(), "recommended");
  EXPECT_EQ(judgments[0].coverage, -1);
}

TEST_F(Judge, ARejectedKeyIsInEveryJudgmentOnce) {
  // Registering the same path again puts this reply in place of the fixture's judge.
  server.route("/v1/systemone", Reply{.status = 401,
                                      .headers = {{"content-type", "application/json"}},
                                      .body = R"({"error":{"message":"bad key"}})"});
  const PageText page{"https://acme.test/", "Acme", "Acme text."};
  const auto judgments = testing::run(judge_answer(
      page, config(), "q", "acme.test", {"Acme"},
      {{"ChatGPT", "Other text.", false, false}, {"Claude", "Acme text.", true, true}}, 10));
  ASSERT_EQ(judgments.size(), 2U);
  // The server sends only "bad key"; the status in front and the hint after the dash are added on
  // the client's side. The coverage and stance requests fail alike, and the exact comparison below
  // shows that the text is not repeated.
  const std::string text =
      "TypeSafe HTTP 401: bad key \u2014 check the TypeSafe API key in Settings";
  for (const Judgment& j : judgments) {
    EXPECT_EQ(j.error, text);
    EXPECT_EQ(j.coverage, -1);
  }
  EXPECT_EQ(judgments[0].summary, "Not judged: " + text);
  // Whether an answer is cited is known without the judge, so this diagnosis stands even when all
  // requests are rejected.
  EXPECT_EQ(judgments[1].diagnosis.word(), "cited");
}

}  // namespace
}  // namespace tavro_mox::jev
