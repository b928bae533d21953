// The judge's questions for one source page, the reading of its answers into suggestions, and
// the one retry after a rate limit (on a recording sleeper: nothing waits).

#include "links/questions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "link_page.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::links {
namespace {

using nlohmann::json;

using fixtures::page;

// Follows one source page through the judging steps. plan_page_links turns kJob and kPages into a
// state and questions, read_confidences turns the answers into one pair of link and anchor
// confidence per candidate, and next_suggestion turns those pairs into suggestions.
// judge_page_task joins the first two steps around an HTTP call with one retry. The tests share
// kJob and kPages, whose positions matter: candidate i of the job is matched with questions link_i
// and anchor_i and with pair i.
const std::vector<LinkPage> kPages = {
    [] {
      LinkPage p = page("https://e.com/", "Home", "Home text");
      p.page_id = 7;
      return p;
    }(),
    page("https://e.com/a", "Alpha", "Alpha text"),
    page("https://e.com/b", "", "Beta text"),
    [] {
      // Has both a description and untidy text, to show that a description is preferred for the
      // summary.
      LinkPage p = page("https://e.com/c", "Gamma", "  Gamma\n\n text  ");
      p.description = "About gamma.";
      return p;
    }(),
};

// The source is page 0, and the number after each anchor is the target's index in kPages.
// Candidate 1 has an empty anchor, so it gets no anchor question.
const LinkJob kJob = {
    0, {{{"alpha"}, "Alpha", 1, 3}, {{"beta"}, "", 2, 2}, {{"gamma"}, "gamma", 3, 3}}};

TEST(Questions, ALinkQuestionPerCandidateAndAnAnchorQuestionWhereThereIsAnAnchor) {
  const PageRequest request = plan_page_links(kJob, kPages);
  std::vector<std::string> ids;
  for (const auto& [id, q] : request.questions.items()) ids.push_back(id);
  // Three candidates give five questions, as anchor_1 is left out. The JSON object iterates its
  // keys in sorted order, which puts the anchors before the links.
  EXPECT_EQ(ids, (std::vector<std::string>{"anchor_0", "anchor_2", "link_0", "link_1", "link_2"}));
  EXPECT_EQ(request.questions["link_1"]["type"], "noul");
  EXPECT_NE(request.questions["link_1"]["instructions"].get<std::string>().find(
                "the page `candidates.c1`?"),
            std::string::npos);
  EXPECT_NE(request.questions["anchor_2"]["instructions"].get<std::string>().find(
                "the phrase `candidates.c2.anchor` read naturally as link text pointing to the "
                "page `candidates.c2`"),
            std::string::npos);
  EXPECT_TRUE(request.questions["link_0"]["criteria"].contains("true"));
  EXPECT_TRUE(request.questions["link_0"]["criteria"].contains("false"));

  const json& state = request.state;
  EXPECT_EQ(state["source"],
            (json{{"url", "https://e.com/"}, {"title", "Home"}, {"text", "Home text"}}));
  EXPECT_EQ(state["candidates"].size(), 3u);
  // The page has no title, so its address takes that place, and with no description its text
  // becomes the summary. The empty anchor is still sent.
  EXPECT_EQ(state["candidates"]["c1"], (json{{"url", "https://e.com/b"},
                                             {"title", "https://e.com/b"},
                                             {"summary", "Beta text"},
                                             {"anchor", ""}}));
  EXPECT_EQ(state["candidates"]["c2"]["summary"], "About gamma.");
  EXPECT_TRUE(state["note"].get<std::string>().starts_with("Each candidate is another page"));
}

TEST(Questions, SummariesAreCutAfterThreeHundredCharacters) {
  struct Case {
    std::string description;
    std::string text;
    std::string summary;
  };
  const std::string three_hundred(300, 'x');
  // The first case falls back to the text with its white space collapsed. Exactly 300 characters
  // stay whole; the 301st is replaced by an ellipsis.
  const Case cases[] = {
      {"", "  reader \n text ", "reader text"},
      {three_hundred, "", three_hundred},
      {three_hundred + "y", "", three_hundred + "\u2026"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    LinkPage target = page("u", "t", cases[i].text);
    target.description = cases[i].description;
    EXPECT_EQ(target_summary(target), cases[i].summary) << i;
  }
  // Characters, not bytes: 301 two-byte letters become 300 of them and the ellipsis.
  std::string letters;
  for (int i = 0; i < 301; ++i) letters += "\u00e5";
  LinkPage target = page("u", "t", letters);
  // 300 letters of two bytes are 600 bytes. A cut by bytes would have stopped at 150 letters.
  EXPECT_EQ(target_summary(target), letters.substr(0, 600) + "\u2026");
}

// The limit of 0.6 is inclusive and applies to link and anchor separately. A link under it is
// dropped even with a sure anchor (0.59, 0.9), while a weak anchor merely empties the anchor text
// (0.6, 0.59). Candidates beyond the last pair give no suggestion.
TEST(Questions, SuggestionsNeedSixTenthsAndKeepAConfidentAnchor) {
  struct Case {
    const char* name;
    std::vector<ConfidencePair> pairs;
    std::vector<std::pair<std::string, std::string>> suggested;  // target url, anchor
  };
  const Case cases[] = {
      {"all confident",
       {{0.9, 0.9}, {0.6, -1}, {0.7, 0.6}},
       {{"https://e.com/a", "Alpha"}, {"https://e.com/b", ""}, {"https://e.com/c", "gamma"}}},
      {"just under the line", {{0.59, 0.9}, {0.1, -1}, {0.6, 0.59}}, {{"https://e.com/c", ""}}},
      {"fewer pairs than candidates", {{0.8, 0.0}}, {{"https://e.com/a", ""}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    std::size_t next = 0;
    // next is the cursor: each call moves it past the candidate it returns, and an empty result
    // ends the loop.
    while (auto s = next_suggestion(kJob, kPages, c.pairs, next))
      got.emplace_back(s->target_url, s->anchor);
    EXPECT_EQ(got, c.suggested) << c.name;
  }
  std::size_t next = 0;
  const std::vector<ConfidencePair> pairs = {{0.0, 0.0}, {0.75, -1}};
  const auto s = next_suggestion(kJob, kPages, pairs, next);
  ASSERT_TRUE(s);
  // One call passes over candidate 0 and returns candidate 1. The source's page id 7 is carried
  // along, the untitled target shows its address as title, and -1 stays as the mark that no anchor
  // was asked about.
  EXPECT_EQ(*s, (records::LinkSuggestion{7,
                                         "https://e.com/",
                                         "Home",
                                         "https://e.com/b",
                                         "https://e.com/b",
                                         "",
                                         0.75,
                                         -1,
                                         {"beta"}}));
}

TEST(Questions, MissingOrNonNumericAnswersAreZero) {
  const PageRequest request = plan_page_links(kJob, kPages);
  const jev::Answers answers = {{"link_0", {jev::AnswerKind::noul, "", 0.8, 0}},
                                {"anchor_0", {jev::AnswerKind::choice, "yes", 0, 0}},
                                {"link_2", {jev::AnswerKind::score, "", 2, 0}}};
  // Needs the questions as well as the answers, to tell 0 from -1. anchor_2 was asked but not
  // answered and reads 0; anchor_1 was never asked and reads -1. A choice has no number and reads
  // 0, while the score 2 is passed on without being clamped to 1.
  EXPECT_EQ(read_confidences(request.questions, 3, answers),
            (std::vector<ConfidencePair>{{0.8, 0.0}, {0.0, -1.0}, {2.0, 0.0}}));
}

// Notes the requested wait and returns at once. The vector is taken by pointer and must outlive
// the task.
tavro::rt::Task<void> record(std::vector<std::chrono::steady_clock::duration>* waits,
                             std::chrono::steady_clock::duration d) {
  waits->push_back(d);
  co_return;
}

// A loopback judge whose replies are scripted one per request, and a sleeper that only records.
class JudgeTask : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::map_to_loopback("judge.test");
    web::http::stand_in_for_outside_service("judge.test");
    server.route("/judge", [this](const testing::Seen&) {
      std::lock_guard lock(mutex);
      // Replies are served in order and the last one repeats if more requests come, so an extra
      // request shows up in served. A test must fill replies before it calls judge().
      const std::size_t at = std::min(served++, replies.size() - 1);
      return replies[at];
    });
  }

  static testing::Reply reply(int status, std::string body) {
    return {.status = status,
            .headers = {{"content-type", "application/json"}},
            .body = std::move(body)};
  }

  LinkJudgement judge() {
    const jev::JevConfig config{"key", "", server.url_on("judge.test", "/judge")};
    // A named local that lives until run returns, which is after the task has finished using it.
    Sleep sleep = [this](std::chrono::steady_clock::duration d) { return record(&waits, d); };
    return testing::run(judge_page_task(config, plan_page_links(kJob, kPages), 10, sleep));
  }

  std::mutex mutex;
  std::vector<testing::Reply> replies;
  std::size_t served = 0;
  std::vector<std::chrono::steady_clock::duration> waits;
  // Declared last and so destroyed first: the handler uses the mutex, the replies and the counter
  // above, which must still exist while the server runs.
  testing::TestServer server;
};

// Leaves out link_1 and anchor_2 on purpose, so a successful reply also covers answers that are
// missing.
const char* kAnswers =
    R"({"answers":{"link_0":{"type":"noul","noul":0.9},"anchor_0":{"type":"noul","noul":0.4},)"
    R"("link_2":{"type":"noul","noul":0.7}},"usage":{"input_tokens":500}})";

TEST_F(JudgeTask, ASuccessGivesAPairPerCandidate) {
  replies = {reply(200, kAnswers)};
  const LinkJudgement got = judge();
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.pairs, (std::vector<ConfidencePair>{{0.9, 0.4}, {0.0, -1.0}, {0.7, 0.0}}));
  EXPECT_EQ(got.input_tokens, 500);
  EXPECT_TRUE(waits.empty());
}

TEST_F(JudgeTask, ARateLimitIsTriedOnceMoreAfterTwoSeconds) {
  replies = {reply(429, R"({"error":{"message":"slow"}})"), reply(200, kAnswers)};
  const LinkJudgement got = judge();
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.input_tokens, 500);
  EXPECT_EQ(served, 2u);
  // The wait is recorded, not spent. One entry of two seconds shows that a single retry was made,
  // and the 500 tokens come from the second reply alone.
  EXPECT_EQ(waits, (std::vector<std::chrono::steady_clock::duration>{std::chrono::seconds(2)}));
}

TEST_F(JudgeTask, TheSecondFailureIsFinalAndOtherFailuresAreNotRetried) {
  struct Case {
    const char* name;
    std::vector<testing::Reply> replies;
    std::size_t requests;
    const char* error;
  };
  // 529 is retried like 429, and the error reported is that of the second reply, even when it is
  // of another kind, such as the 502. A 401 and a 200 without answers are final after one request.
  const Case cases[] = {
      {"529 twice",
       {reply(529, R"({"detail":"first"})"), reply(529, R"({"detail":"second"})")},
       2,
       "TypeSafe HTTP 529: second — rate limited; the next probe tries again"},
      {"401", {reply(401, "{}")}, 1, "TypeSafe HTTP 401 — check the TypeSafe API key in Settings"},
      {"429 then a non-JSON body",
       {reply(429, "{}"),
        {.status = 502, .headers = {{"content-type", "text/html"}}, .body = "<p>"}},
       2,
       "TypeSafe returned HTTP 502 with a non-JSON body."},
      {"no answers", {reply(200, "{}")}, 1, "TypeSafe response has no `answers`."},
  };
  for (const Case& c : cases) {
    {
      // Held just for this block: judge() blocks until the handler has replied, and the handler
      // takes the same lock, so holding it longer would deadlock.
      std::lock_guard lock(mutex);
      replies = c.replies;
      served = 0;
    }
    // The cases share one fixture, so a wait left from the case before would be counted again.
    waits.clear();
    const LinkJudgement got = judge();
    EXPECT_EQ(got.error, std::optional<std::string>(c.error)) << c.name;
    EXPECT_TRUE(got.pairs.empty()) << c.name;
    EXPECT_EQ(got.input_tokens, 0) << c.name;
    EXPECT_EQ(served, c.requests) << c.name;
    // One wait per retry: two requests give one wait, a single request none.
    EXPECT_EQ(waits.size(), c.requests - 1) << c.name;
  }
}

}  // namespace
}  // namespace tavro_mox::links
