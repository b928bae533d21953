// Wording clusters: which wordings are probed, the adding up per wording, engine and competitor
// with its verdict, the cluster probed through `probe_cluster` against the loopback engines, and
// the wordings the AI model suggests, read from the library's scripted fake.

#include "visibility/cluster.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_fixture.hpp"
#include "tavro_ai/fake.hpp"
#include "visibility/probe.hpp"

namespace tavro_mox::visibility {
namespace {

using records::CitationResult;
using records::ClusterQuestion;
using Texts = std::vector<std::string>;

// The cap of five counts the question itself, and repeats are judged after whitespace and letter
// case are evened out.
TEST(ClusterWordings, CollapsesDropsRepeatsAndKeepsFive) {
  // Runs of spaces and tabs become one space before comparing, so the variant equals the question
  // apart from its case and is dropped along with the blank one. The first spelling is the one
  // kept.
  EXPECT_EQ(cluster_wordings("How  much\tdoes Acme cost?", {"how much does ACME  cost?", "   "}),
            Texts{"How much does Acme cost?"});
  // A blank question takes no slot; the variants are then probed without it.
  EXPECT_EQ(cluster_wordings(" ", {"a b", "c d"}), (Texts{"a b", "c d"}));
  // Seven wordings go in. The question and v1 to v4 fill the five places, so v5 and v6 fall off
  // the end.
  EXPECT_EQ(cluster_wordings("q", {"v1", "v2", "v3", "v4", "v5", "v6"}),
            (Texts{"q", "v1", "v2", "v3", "v4"}));
}

CitationResult result(std::string engine, bool cited, Texts competitors = {}, bool exact = false,
                      std::string error = {}) {
  CitationResult r;
  r.engine = std::move(engine);
  r.cited = cited;
  r.competitors = std::move(competitors);
  r.exact_page = exact;
  r.error = std::move(error);
  return r;
}

// Both counts start at zero because `add_up` works them out from the results and returns them in
// the report's questions.
ClusterQuestion wording(std::string query, std::vector<CitationResult> results,
                        std::string error = {}) {
  return {std::move(query), 0, 0, std::move(results), std::move(error)};
}

TEST(ClusterAddUp, VerdictPerAnsweredWordings) {
  struct Case {
    std::vector<ClusterQuestion> questions;
    std::string_view verdict;
  };
  // This result says cited and carries an error at once, so the cases below show that the error
  // decides: a failed request is no answer, whatever its other fields hold.
  const auto failed = result("claude", true, {}, false, "Claude returned HTTP 500");
  // In the first case Claude cites in neither wording, yet the verdict is stable, because both
  // wordings have a citation from ChatGPT. One cited and one uncited wording give "wording". In
  // the last case b failed and c has no results, so the verdict rests on a alone.
  for (const Case& c : {
           Case{{wording("a", {result("chatgpt", true), result("claude", false)}),
                 wording("b", {result("chatgpt", true), result("claude", false)})},
                "stable"},
           {{wording("a", {result("chatgpt", true)}), wording("b", {result("chatgpt", false)})},
            "wording"},
           {{wording("a", {result("chatgpt", false)}), wording("b", {result("chatgpt", false)})},
            "absent"},
           {{wording("a", {failed}), wording("b", {failed})}, "unknown"},
           {{wording("a", {result("chatgpt", true)}), wording("b", {failed}),
             wording("c", {}, "No answer engine has an API key.")},
            "stable"},
       }) {
    const auto report = add_up(c.questions);
    EXPECT_EQ(report.verdict.word(), c.verdict);
  }
  // A failed result adds nothing to the totals even with its cited and exact flags set, and its
  // engine gets no entry.
  const auto none = add_up({wording("a", {result("claude", true, {"r.test"}, true, "x")})});
  EXPECT_EQ(none.answers, 0);
  EXPECT_EQ(none.cited, 0);
  EXPECT_EQ(none.exact, 0);
  EXPECT_TRUE(none.engines.empty());
}

// Four results go in, one of them failed, so the totals must come to three answers, two of them
// citing.
TEST(ClusterAddUp, CountsEnginesAndRecurringHosts) {
  const auto report = add_up({
      wording("a", {result("gemini", true, {"twice.test", "both.test"}, true),
                    result("chatgpt", true, {"twice.test"}, false)}),
      wording("b", {result("chatgpt", false, {"both.test"}),
                    result("gemini", false, {}, false, "Gemini failed")}),
  });
  EXPECT_EQ(report.answers, 3);
  EXPECT_EQ(report.cited, 2);
  EXPECT_EQ(report.exact, 1);
  ASSERT_EQ(report.questions.size(), 2U);
  EXPECT_EQ(report.questions[0].answers, 2);
  EXPECT_EQ(report.questions[0].cited, 2);
  EXPECT_EQ(report.questions[1].answers, 1);
  // The failed Gemini result stays listed under its wording although it is missing from that
  // wording's answer count of 1.
  EXPECT_EQ(report.questions[1].results.size(), 2U);
  ASSERT_EQ(report.engines.size(), 2U);
  // Gemini's failure in b is left out, so it has one answer and one citation. The engines stand in
  // the order they first appear in the questions, not by name.
  EXPECT_EQ(report.engines[0], (records::ClusterEngine{"gemini", 1, 1}));
  EXPECT_EQ(report.engines[1], (records::ClusterEngine{"chatgpt", 2, 1}));
  // "twice.test": two answers of one wording, not recurring.
  ASSERT_EQ(report.recurring.size(), 1U);
  // The numbers are answers and then wordings: Gemini named this host in a and ChatGPT named it in
  // b.
  EXPECT_EQ(report.recurring[0], (records::ClusterHost{"both.test", 2, 2}));

  std::vector<CitationResult> a;
  std::vector<CitationResult> b;
  Texts hosts;
  // Eleven hosts are built from k down to a, so their input order is the reverse of the expected
  // one.
  for (char c = 'k'; c >= 'a'; --c) hosts.push_back(std::string(1, c) + ".test");
  const auto eleven = add_up({wording("a", {result("chatgpt", false, hosts)}),
                              wording("b", {result("chatgpt", false, hosts)})});
  // The eleven hosts tie at two answers in two wordings. Ties fall back to the alphabet, and the
  // cut to ten then drops k.test.
  ASSERT_EQ(eleven.recurring.size(), 10U);
  EXPECT_EQ(eleven.recurring.front().host, "a.test");
  EXPECT_EQ(eleven.recurring.back().host, "j.test");
}

TEST(VariantReply, StripsNumberingAndQuotesAndDropsShortAndRepeated) {
  // List marks and quotes go before the checks are made: "- ok" leaves "ok", which is too short,
  // and the bulleted line repeats the question apart from its case. The carriage return must not
  // survive in the first wording.
  EXPECT_EQ(reply_wordings("1. What does Acme cost?\r\n2) \"Acme price per month?\"\n- ok\n"
                           "\u2022 how much does acme cost?\n",
                           "How much does Acme cost?"),
            (Texts{"What does Acme cost?", "Acme price per month?"}));
  // The cap is four because the question takes the fifth place in `cluster_wordings`.
  EXPECT_EQ(reply_wordings("One option here\nTwo option here\nThree option here\nFour option "
                           "here\nFive option here\nOne option HERE",
                           "q"),
            (Texts{"One option here", "Two option here", "Three option here", "Four option here"}));
  EXPECT_TRUE(reply_wordings("\n\n  \n", "q").empty());
}

class Cluster : public ProbeTest {
 protected:
  tavro::Bytes cluster_args(const std::string& question, const Texts& variants,
                            const Texts& names) {
    tavro::Bytes out;
    tavro::codec::msgpack::Writer w(out);
    // The header promises five values, so the writes below must stay at one number, two strings
    // and two lists, in this order.
    w.write_array_header(5);
    w.write_int(1);
    w.write_str(page());
    w.write_str(question);
    for (const Texts* list : {&variants, &names}) {
      w.write_array_header(static_cast<std::uint32_t>(list->size()));
      for (const auto& t : *list) w.write_str(t);
    }
    return out;
  }
};

TEST_F(Cluster, ProbesEveryWordingAndFailsOnlyWhenAllFail) {
  EXPECT_EQ(call("probe_cluster", cluster_args("q", {"other"}, {})).error().display(), kNoEngine);
  // There is still no key here, yet the wording error comes back: the wordings are counted after
  // repeats are dropped, before the engines are looked at.
  EXPECT_EQ(call("probe_cluster", cluster_args("What?", {" what? "}, {})).error().display(),
            kClusterNeedsWordings);
  save_keys(false);
  engines.answer("chatgpt", {.text = "Acme.", .cited = {page(), "https://rival.test/"}});
  engines.answer("gemini", {.text = "Rival.", .cited = {"https://rival.test/x"}});
  // The names choose the engines. "OpenAI" is accepted for ChatGPT and "bing" is ignored, which
  // leaves two results per wording.
  const auto report = answer<records::ClusterReport>(
      "probe_cluster", cluster_args("What does Acme cost?", {"Acme price?", "Acme monthly fee?"},
                                    {"gemini", "OpenAI", "bing"}));
  ASSERT_EQ(report.questions.size(), 3U);
  EXPECT_EQ(report.questions[1].query, "Acme price?");
  EXPECT_EQ(report.questions[2].results.size(), 2U);
  // Three wordings on two engines make six answers. ChatGPT's three cite the page itself, while
  // Gemini's cite just the rival.
  EXPECT_EQ(report.answers, 6);
  EXPECT_EQ(report.cited, 3);
  EXPECT_EQ(report.exact, 3);
  EXPECT_EQ(report.verdict.word(), "stable");
  ASSERT_EQ(report.recurring.size(), 1U);
  EXPECT_EQ(report.recurring[0], (records::ClusterHost{"rival.test", 6, 3}));
  // Each of the six answers is stored as a probe of its own, but the cluster raises no alerts.
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts"), 0);
}

TEST_F(Cluster, SuggestsVariantsWithTheSettingsModel) {
  tavro_ai::AiFake fake;
  Services s = services();
  // The factory holds a copy of the fake. Replies queued and requests read later through the
  // original work because copies share their state.
  s.ai = [fake] {
    tavro_ai::AiBuilder b = tavro_ai::Ai::builder();
    b.fake(fake);
    return b;
  };
  // A blank question is refused before the key is looked for.
  EXPECT_EQ(run(suggest_variants(s, "  ")).error(), kTypeTheQuestion);
  EXPECT_EQ(run(suggest_variants(s, "What does Acme cost?")).error(), kVariantsNeedKey);

  app::Settings settings;
  settings.ai_api_key = "sk-main";
  settings.ai_model = "gpt-test";
  ASSERT_TRUE(run(app::save_settings(*db, settings)));
  // The replies are used in order: the first call gets the list, the second the refusal.
  fake.reply(tavro_ai::FakeReply::text("1. Acme cost?\n2) \"What is the Acme price per month?\""))
      .reply(tavro_ai::FakeReply::failure(401, "bad key sk-main"));
  EXPECT_EQ(run(suggest_variants(s, " What does Acme cost? ")).value(),
            (Texts{"Acme cost?", "What is the Acme price per month?"}));
  // One request in total shows that the two refused calls above sent nothing.
  ASSERT_EQ(fake.requests().size(), 1U);
  EXPECT_EQ(fake.requests()[0].model, "gpt-test");
  EXPECT_EQ(fake.requests()[0].max_tokens, 300U);
  // The dump is JSON text, so a line break in the prompt appears as a backslash and an n. The
  // match also shows that the question was trimmed before it was sent.
  EXPECT_NE(fake.requests()[0].messages.at(0).dump().find(
                "one per line, no numbering.\\n\\nQuestion: What does Acme cost?"),
            std::string::npos);
  const auto failed = run(suggest_variants(s, "What does Acme cost?"));
  ASSERT_FALSE(failed);
  // The provider's message repeats the key, and the error given to the user must not carry it.
  EXPECT_EQ(failed.error().find("sk-main"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace tavro_mox::visibility
