// The citation probe end to end: `probe_citations` through the application's command table
// against the four loopback engines and the loopback judge, the rows it stores and the results as
// the page receives them; the alerts of a probe compared with the one before; and a cancelled
// probe, which stores nothing.

#include "visibility/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "jev/judgment.hpp"
#include "probe_fixture.hpp"
#include "tavro/rt/join_set.hpp"
#include "visibility/history.hpp"

namespace tavro_mox::visibility {
namespace {

using records::CitationResult;
using Texts = std::vector<std::string>;

class Probe : public ProbeTest {
 protected:
  void SetUp() override {
    save_keys();
    exec("INSERT INTO projects (id, name, site_url) VALUES (1, 'Acme', 'https://acme.test/')");
  }

  std::vector<CitationResult> probe(const Texts& names = {}) {
    return answer<std::vector<CitationResult>>(
        "probe_citations", probe_args(1, "  " + page() + " ", " What does Acme cost? ", names));
  }
};

TEST_F(Probe, AsksEveryEngineAndStoresOneRowEach) {
  Texts chatgpt_cited = testing::many_urls(200, "rival.test");
  chatgpt_cited.push_back("https://www.acme.test/pricing?utm_source=chatgpt");
  engines.answer("chatgpt", {.model = "gpt-x",
                             .text = "Acme is a tool for small teams. Acme costs 9 euros a month.",
                             .cited = chatgpt_cited,
                             .seen = {"https://acme.test/pricing"}});
  engines.answer("claude", {.model = "claude-x",
                            .text = "Many teams like Acme for its invoices and reminders.",
                            .cited = {"https://rival.test/"},
                            .seen = {"https://acme.test/"}});
  engines.reply("perplexity", testing::vendor_error(401, "Invalid key pplx-secret"));
  engines.answer("gemini", {.text = "Rival is the best choice for every small team.",
                            .cited = {"https://rival.test/", "https://other.test/"}});

  const std::vector<CitationResult> results = probe();
  ASSERT_EQ(results.size(), 4U);
  EXPECT_EQ(results[0].engine, "chatgpt");
  EXPECT_EQ(results[0].model, "gpt-x");
  EXPECT_EQ(results[0].query, "What does Acme cost?");
  EXPECT_EQ(results[0].target, page());
  EXPECT_TRUE(results[0].cited);
  EXPECT_EQ(results[0].position, 201);
  EXPECT_TRUE(results[0].exact_page);
  EXPECT_EQ(results[0].competitors, Texts{"rival.test"});
  EXPECT_EQ(results[0].mentions, Texts{"Acme"});
  ASSERT_TRUE(results[0].judgment);
  EXPECT_EQ(results[0].judgment->fidelity.word(), "faithful");
  EXPECT_EQ(results[0].judgment->coverage, 3.0);

  EXPECT_EQ(results[1].engine, "claude");
  EXPECT_FALSE(results[1].cited);
  EXPECT_TRUE(results[1].mentioned);
  EXPECT_EQ(results[1].retrieval, records::Retrieval::SeenNotCited);
  ASSERT_TRUE(results[1].judgment);
  EXPECT_EQ(results[1].judgment->diagnosis.word(), "authority");

  EXPECT_EQ(results[2].engine, "perplexity");
  EXPECT_EQ(results[2].error, "Perplexity returned HTTP 401: Invalid key [key]");
  EXPECT_EQ(results[2].model, "sonar");  // the configured model
  EXPECT_FALSE(results[2].judgment);

  EXPECT_EQ(results[3].engine, "gemini");
  EXPECT_EQ(results[3].retrieval, records::Retrieval::NotSeen);  // grounding chunks are seen
  EXPECT_EQ(results[3].competitors, (Texts{"rival.test", "other.test"}));
  ASSERT_TRUE(results[3].judgment);
  EXPECT_EQ(results[3].judgment->fidelity.word(), "");  // neither cited nor named

  EXPECT_EQ(judge_requests.load(), 4);  // coverage once, a stance for each of the three answers
  const auto stored = rows(
      "SELECT engine, cited, position, error, mentioned, mentions, judgment = '', url, query, "
      "project_id FROM citations ORDER BY id");
  ASSERT_EQ(stored.size(), 4U);
  EXPECT_EQ(stored[0], (Texts{"chatgpt", "1", "201", "", "1", R"(["Acme"])", "0", page(),
                              "What does Acme cost?", "1"}));
  EXPECT_EQ(stored[2],
            (Texts{"perplexity", "0", "0", "Perplexity returned HTTP 401: Invalid key [key]", "0",
                   "[]", "1", page(), "What does Acme cost?", "1"}));
  const auto lists = rows("SELECT cited_urls, seen_urls FROM citations WHERE engine = 'claude'");
  EXPECT_EQ(lists[0], (Texts{R"(["https://rival.test/"])", R"(["https://acme.test/"])"}));
  for (const auto& row : rows("SELECT error || excerpt || judgment || cited_urls FROM citations")) {
    EXPECT_EQ(row[0].find("secret"), std::string::npos) << row[0];  // no key in a stored row
  }
}

TEST_F(Probe, EnginesComeInTheFixedOrderAndUnknownNamesMeanEveryEngine) {
  for (const char* id : {"chatgpt", "claude", "perplexity", "gemini"}) {
    engines.answer(id, {.text = "Nothing here."});
  }
  auto results = probe({"Claude", "openai"});
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].engine, "chatgpt");
  EXPECT_EQ(results[1].engine, "claude");
  EXPECT_EQ(probe({"copilot"}).size(), 4U);
  EXPECT_EQ(answer<Texts>("probe_engines_available", args()),
            (Texts{"chatgpt", "claude", "perplexity", "gemini"}));
}

// Each engine's result reaches the page as soon as that engine has answered, unjudged; the
// command's answer then carries every result in engine order, judged. Claude answers only once the
// page holds two results, and ChatGPT only once it holds three: the order the page sees follows
// from what was sent before each answer, not from how quickly the machine runs.
TEST_F(Probe, EachEnginesResultReachesThePageAsItArrives) {
  const auto once_page_holds = [events = page_events](std::string_view engine,
                                                      testing::EngineReply answer,
                                                      std::size_t results) {
    testing::Reply reply = testing::json_reply(testing::answer_body(engine, answer));
    reply.chunked = true;
    reply.chunk_size = 16;
    reply.before_chunk = [events, results](std::size_t sent) {
      if (sent != 16) return;  // the rest of the body waits once, after its first bytes
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (events->len() < results && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    return reply;
  };
  engines.reply("chatgpt", once_page_holds("chatgpt", {.text = "Acme.", .cited = {page()}}, 3));
  engines.reply("claude",
                once_page_holds("claude", {.text = "Rival.", .cited = {"https://rival.test/"}}, 2));
  engines.reply("perplexity", testing::vendor_error(500, "down"));
  engines.answer("gemini", {.text = "Acme costs 9 euros.", .cited = {"https://acme.test/"}});

  const std::vector<CitationResult> results = probe();
  std::vector<CitationResult> sent;
  for (const auto& e : page_events->take()) {
    ASSERT_EQ(*e.name, "probe");
    auto result = tavro::codec::msgpack::read<CitationResult>(*e.payload);
    ASSERT_TRUE(result);
    sent.push_back(std::move(*result));
  }
  ASSERT_EQ(sent.size(), 4U);
  // The two quick ones in either order, then Claude, then ChatGPT.
  EXPECT_EQ(sent[2].engine, "claude");
  EXPECT_EQ(sent[3].engine, "chatgpt");
  EXPECT_TRUE(sent[3].cited);
  for (const auto& r : sent) {
    EXPECT_FALSE(r.judgment) << r.engine;  // the judge runs once every engine has answered
    EXPECT_EQ(r.target, page());
    EXPECT_EQ(r.query, "What does Acme cost?");
  }
  ASSERT_EQ(results.size(), 4U);
  EXPECT_EQ(results[0].engine, "chatgpt");
  EXPECT_TRUE(results[0].judgment);
  EXPECT_NE(results[2].error, "");
}

TEST_F(Probe, BlankArgumentsAndMissingKeysAreTheCommandsError) {
  const struct {
    const char* url;
    const char* query;
    Texts engines;
    std::string_view error;
  } cases[] = {
      {"   ", "", {}, kUrlRequired},
      {"https://acme.test/", " \t", {}, kQuestionRequired},
  };
  for (const auto& c : cases) {
    const auto got = call("probe_citations", probe_args(1, c.url, c.query, c.engines));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), c.error);
  }
  app::Settings only_openai;
  only_openai.probe_openai_key = "k";
  ASSERT_TRUE(run(app::save_settings(*db, only_openai)));
  const auto got = call("probe_citations", probe_args(1, page(), "q", {"gemini"}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), kNoEngine);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 0);
}

TEST_F(Probe, WithoutATypeSafeKeyNothingIsJudged) {
  save_keys(false);
  for (const char* id : {"chatgpt", "claude", "perplexity", "gemini"}) {
    engines.answer(id, {.text = "Acme is fine.", .cited = {"https://acme.test/pricing"}});
  }
  const auto results = probe();
  ASSERT_EQ(results.size(), 4U);
  for (const auto& r : results) EXPECT_FALSE(r.judgment) << r.engine;
  EXPECT_EQ(judge_requests.load(), 0);
  EXPECT_EQ(site.hits("/pricing"), 0U);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations WHERE judgment = ''"), 4);
}

TEST_F(Probe, TheJudgeReadsAProbedPageOnThePrivateAddressTheUserEntered) {
  engines.answer("chatgpt", {.text = "Acme is fine for every small team.",
                             .cited = {"http://127.0.0.1/pricing"}});
  const auto results = answer<std::vector<CitationResult>>(
      "probe_citations", probe_args(1, site.url("/pricing"), "What does Acme cost?", {"chatgpt"}));
  ASSERT_EQ(results.size(), 1U);
  ASSERT_TRUE(results[0].judgment);
  EXPECT_EQ(results[0].judgment->error, "");
  EXPECT_EQ(results[0].judgment->coverage, 3.0);
  EXPECT_EQ(site.hits("/pricing"), 1U);
}

TEST_F(Probe, AMalformedCitationListFailsNoOtherEngine) {
  engines.reply("chatgpt",
                testing::json_reply(R"({"output":[{"type":"message","content":[{"text":"Acme",)"
                                    R"("annotations":{"type":"url_citation"}}]},7,"x"]})"));
  engines.reply("claude",
                testing::json_reply(R"({"content":[{"type":"text","citations":[1,null]}]})"));
  engines.reply("perplexity",
                testing::json_reply(R"({"citations":"https://acme.test/","search_results":[1]})"));
  engines.answer("gemini", {.text = "Acme.", .cited = {"https://acme.test/pricing"}});
  const auto results = probe();
  ASSERT_EQ(results.size(), 4U);
  for (const auto& r : results) EXPECT_EQ(r.error, "") << r.engine;
  EXPECT_TRUE(results[3].cited);
}

TEST_F(Probe, ASecondScheduledProbeRaisesGainedLostAndMisrepresented) {
  const auto ask = [&] {
    ProbeRequest request{page(), "What does Acme cost?", {}, 1, true};
    auto outcome = run(run_probe(services(), run(services().settings()), request));
    if (!outcome) throw std::runtime_error(outcome.error());
    return std::move(*outcome);
  };
  engines.answer("chatgpt", {.text = "Acme is good for teams of every size.",
                             .cited = {"https://acme.test/pricing"}});
  engines.answer("claude", {.text = "Rival is good.", .cited = {"https://rival.test/"}});
  engines.reply("perplexity", testing::vendor_error(500, "down"));
  engines.answer("gemini", {.text = "Acme costs 5 euros a month for teams.",
                            .cited = {"https://acme.test/pricing"}});
  const ProbeOutcome first = ask();
  ASSERT_EQ(first.alerts.size(), 1U);  // the first probe of a page: only a misrepresentation
  EXPECT_EQ(first.alerts[0].kind.word(), "citation_misrepresented");
  EXPECT_EQ(first.alerts[0].message,
            "Gemini misstates /pricing for \u00ABWhat does Acme cost?\u00BB: \u00ABAcme costs 5 "
            "euros a month for teams.\u00BB");

  engines.answer("chatgpt", {.text = "Others are good.",
                             .cited = {"https://a.test/", "https://b.test/", "https://c.test/",
                                       "https://d.test/", "https://e.test/"}});
  engines.answer("claude",
                 {.text = "Acme.",
                  .cited = {"https://x.test/", "https://y.test/", "https://acme.test/pricing"}});
  const ProbeOutcome second = ask();
  ASSERT_EQ(second.alerts.size(), 2U);  // Gemini is still misrepresented: no new alert
  EXPECT_EQ(second.alerts[0].kind.word(), "citation_lost");
  EXPECT_EQ(second.alerts[0].message,
            "ChatGPT no longer cites /pricing for \u00ABWhat does Acme cost?\u00BB \u2014 cited "
            "instead: a.test, b.test, c.test");
  EXPECT_EQ(second.alerts[1].kind.word(), "citation_gained");
  EXPECT_EQ(second.alerts[1].message,
            "Claude now cites /pricing for \u00ABWhat does Acme cost?\u00BB (source 3)");
  EXPECT_GT(second.alerts[1].id, second.alerts[0].id);
  EXPECT_FALSE(second.alerts[1].created_at.empty());

  const auto stored = rows(
      "SELECT project_id, monitor_id, url, kind, old_score, new_score, read FROM alerts ORDER BY "
      "id");
  ASSERT_EQ(stored.size(), 3U);
  EXPECT_EQ(stored[1], (Texts{"1", "0", page(), "citation_lost", "0", "0", "0"}));

  // A manual probe never raises alerts.
  probe();
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts"), 3);
}

TEST_F(Probe, ACancelledProbeStopsAtOnceAndStoresNothing) {
  engines.answer("chatgpt", {.text = "Acme."});
  engines.answer("claude", {.text = "Acme."});
  engines.answer("perplexity", {.text = "Acme."});
  engines.reply("gemini", engines.never_finishing());
  const tavro::command::Command* cmd = registry.find("probe_citations");
  ASSERT_NE(cmd, nullptr);
  tavro::rt::JoinSet<tavro::command::Outcome> calls;
  calls.spawn(runtime.executor(), cmd->call(ctx, probe_args(1, page(), "q", {})));
  engines.wait_until_hanging();
  calls.abort_all();
  const auto ended = run(calls.join_next());
  ASSERT_TRUE(ended);
  ASSERT_FALSE(ended->has_value());
  EXPECT_EQ(ended->error().kind, tavro::rt::JoinError::Kind::cancelled);
  engines.release();
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 0);
}

}  // namespace
}  // namespace tavro_mox::visibility
