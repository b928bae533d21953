// Share of voice over stored replies: the window and the one before it, the ranked hosts, the
// weeks and the engines, from rows made in memory for a fixed day and from stored rows through
// the command.

#include "visibility/voice.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "probe_fixture.hpp"
#include "visibility/history.hpp"

namespace tavro_mox::visibility {
namespace {

using Texts = std::vector<std::string>;

constexpr std::int64_t kToday = 20'600;  // 2026-05-27, a Wednesday

VoiceRow reply(std::int64_t days_ago, Texts cited, std::string engine = "chatgpt",
               bool mentioned = false, std::string query = "q") {
  return {std::move(query), std::move(engine), std::move(cited), kToday - days_ago, mentioned};
}

TEST(ShareOf, RoundsToOneDecimal) {
  EXPECT_EQ(share_of(1, 3), 33.3);
  EXPECT_EQ(share_of(2, 3), 66.7);
  EXPECT_EQ(share_of(1, 8), 12.5);
  EXPECT_EQ(share_of(5, 0), 0);
}

TEST(ShareOfVoice, WithoutRepliesEverythingIsZero) {
  const auto s = share_of_voice_inner("acme.test", {}, kToday);
  EXPECT_EQ(s.window_days, 28);
  EXPECT_EQ(s.answers, 0);
  EXPECT_EQ(s.share, 0);
  EXPECT_TRUE(s.engines.empty());
  ASSERT_EQ(s.weeks.size(), 12U);
  EXPECT_EQ(s.weeks.back().week, "2026-05-25");
  EXPECT_EQ(s.weeks.front().week, "2026-03-09");
  for (const auto& w : s.weeks) EXPECT_EQ(w.share, -1);
  ASSERT_EQ(s.hosts.size(), 1U);
  EXPECT_TRUE(s.hosts[0].is_own);
}

TEST(ShareOfVoice, CountsTheWindowTheOneBeforeAndTheHosts) {
  std::vector<VoiceRow> rows = {
      reply(0, {"https://www.acme.test/a", "https://acme.test/b"}, "claude"),  // counts once
      reply(27, {"https://rival.test/"}, "chatgpt", true, "q2"),
      reply(10, {"https://rival.test/", "https://acme.test/"}, "gemini", true),
      reply(28, {"https://acme.test/"}),  // the previous window
      reply(40, {"https://rival.test/"}),
      reply(-1, {"https://acme.test/"}),  // tomorrow: in neither window
  };
  for (int i = 0; i < 10; ++i)
    rows.push_back(reply(5, {"https://h" + std::to_string(i) + ".test/"}));
  const auto s = share_of_voice_inner("acme.test", rows, kToday);
  EXPECT_EQ(s.answers, 13);
  EXPECT_EQ(s.questions, 2);
  EXPECT_EQ(s.share, share_of(2, 13));
  EXPECT_EQ(s.previous_share, 50);
  EXPECT_EQ(s.mention_share, share_of(1, 13));  // the mention that also cites the site is out
  ASSERT_EQ(s.hosts.size(), 9U);
  EXPECT_EQ(s.hosts[0].host, "acme.test");  // tied with rival.test at 2: the own host first
  EXPECT_EQ(s.hosts[1].host, "rival.test");
  EXPECT_EQ(s.hosts[1].previous_share, 50);
  EXPECT_EQ(s.hosts[2].host, "h0.test");
  EXPECT_EQ(s.hosts[8].host, "h6.test");
  ASSERT_EQ(s.engines.size(), 3U);
  EXPECT_EQ(s.engines[0].engine, "claude");
  EXPECT_EQ(s.engines[0].share, 100);
  EXPECT_EQ(s.engines[1].engine, "gemini");
  EXPECT_EQ(s.engines[2].engine, "chatgpt");
  EXPECT_EQ(s.weeks.back().answers, 2);  // today and tomorrow
  EXPECT_EQ(s.weeks.back().share, 100);
}

class VoiceCommand : public ProbeTest {};

TEST_F(VoiceCommand, ReadsTheProjectsSuccessfulRows) {
  exec("INSERT INTO projects (id, name, site_url) VALUES (2, 'Acme', 'WWW.Acme.test')");
  exec(
      "INSERT INTO citations (project_id, url, query, engine, cited_urls, created_at) VALUES "
      "(2, 'https://acme.test/', 'q', 'chatgpt', '[\"https://acme.test/x\"]', datetime('now')),"
      "(2, 'https://acme.test/', 'q', 'claude', '[\"https://rival.test/\"]', datetime('now')),"
      "(2, 'https://acme.test/', 'q', 'claude', 'broken', 'yesterday'),"
      "(2, 'https://acme.test/', 'q', 'gemini', '[\"https://acme.test/\"]', datetime('now'))");
  exec("UPDATE citations SET error = 'failed' WHERE engine = 'gemini'");
  const auto s = answer<records::ShareOfVoice>("share_of_voice", args(std::int64_t{2}));
  EXPECT_EQ(s.own_host, "acme.test");
  EXPECT_EQ(s.answers, 2);
  EXPECT_EQ(s.share, 50);

  exec(
      "INSERT INTO citations (project_id, url, query, engine, error) VALUES "
      "(3, 'https://www.site.test/p', 'q', 'chatgpt', 'failed')");
  EXPECT_EQ(answer<records::ShareOfVoice>("share_of_voice", args(std::int64_t{3})).own_host,
            "site.test");  // no project: the newest row's host, failed or not
}

TEST_F(VoiceCommand, AProbeStoresItsRepliesHostsAsItWritesThem) {
  save_keys(false);
  exec("INSERT INTO projects (id, name, site_url) VALUES (1, 'Acme', 'https://acme.test/')");
  engines.answer("chatgpt", {.text = "Acme.",
                             .cited = {"https://www.acme.test/pricing", "https://rival.test/",
                                       "https://acme.test/"}});
  engines.answer("claude", {.text = "Rival.", .cited = {"https://rival.test/a"}});
  engines.reply("perplexity", testing::vendor_error(401, "Invalid key"));
  engines.answer("gemini", {.text = "Hm.", .cited = {"not a url"}});
  answer<std::vector<records::CitationResult>>("probe_citations",
                                               probe_args(1, page(), "What does it cost?", {}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations WHERE hosts_indexed = 1 AND day IS NOT NULL"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citation_hosts WHERE engine = 'chatgpt'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citation_hosts"), 3);

  const auto s = answer<records::ShareOfVoice>("share_of_voice", args(std::int64_t{1}));
  EXPECT_EQ(s.answers, 3);
  EXPECT_EQ(s.share, 33.3);
  ASSERT_EQ(s.hosts.size(), 2U);
  EXPECT_EQ(s.hosts[0].host, "rival.test");
  EXPECT_EQ(s.hosts[0].answers, 2);
  EXPECT_TRUE(s.hosts[1].is_own);
  EXPECT_EQ(s.hosts[1].answers, 1);
}

// A reply stored as rows were before their days and hosts were kept.
struct Stored {
  std::int64_t days_ago;
  std::string cited;  // the stored `cited_urls`
  std::string engine = "chatgpt";
  bool mentioned = false;
  std::string query = "q";
  std::string error;
  std::string created_at;  // instead of the day's date when set
};

const std::vector<Stored> kStored = {
    {0, R"(["https://www.acme.test/a","https://acme.test/b","https://rival.test/"])", "claude"},
    {1, R"(["not a url","","https://","http://[::1","https://rival.test/x"])", "chatgpt", true},
    {2, "broken", "gemini", true, "q2"},
    {3, R"([1, "https://acme.test/"])", "gemini"},  // not an array of strings: no host
    {5, R"(["HTTPS://ACME.test/x","mailto:a@b.test"])", "perplexity", false, "q3"},
    {6, R"(["https://rival.test/"])", "claude", false, "q", "failed"},
    {10, R"(["https://other.test/","https://rival.test/"])", "chatgpt", true},
    {27, R"(["https://acme.test/"])", "claude"},
    {28, R"(["https://acme.test/","https://other.test/"])"},  // the window before
    {40, R"(["https://rival.test/"])", "gemini", true},
    {55, R"(["https://rival.test/"])"},
    {56, R"(["https://acme.test/"])"},  // before both windows, still in the weeks
    {70, R"(["https://acme.test/"])"},
    {200, R"(["https://acme.test/"])"},  // before every figure
    {-3, R"(["https://acme.test/"])"},   // days ahead: perhaps in the current week
    {0, R"(["https://acme.test/"])", "chatgpt", false, "q", "", "yesterday"},
    {0, R"(["https://acme.test/"])", "chatgpt", false, "q", "", "2026-13-01 10:00:00"},
};

// Stored replies of project 4 written as the probe never writes them (their days and hosts not
// worked out), with addresses that do not parse.
class StoredVoice : public ProbeTest {
 protected:
  void SetUp() override {
    exec("INSERT INTO projects (id, name, site_url) VALUES (4, 'Acme', 'https://acme.test/')");
    for (const Stored& r : kStored) {
      const auto day = today - r.days_ago;
      const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
      const std::string created =
          r.created_at.empty()
              ? fmt::format("{:04}-{:02}-{:02} 12:00:00", static_cast<int>(date.year()),
                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()))
              : r.created_at;
      tavro_db::Params values{r.query, r.engine, r.cited, std::int64_t{r.mentioned ? 1 : 0},
                              r.error, created};
      ASSERT_TRUE(run(db->pool().execute(
          "INSERT INTO citations (project_id, url, query, engine, cited_urls, mentioned, error, "
          "created_at) VALUES (4, 'https://acme.test/', ?, ?, ?, ?, ?, ?)",
          std::move(values))));
      if (r.error.empty() && r.created_at.empty()) {
        rows.push_back({r.query, r.engine, stored_strings(r.cited), day, r.mentioned});
      }
    }
  }

  // The figures over the same replies in memory.
  [[nodiscard]] records::ShareOfVoice expected() const {
    return share_of_voice_inner("acme.test", rows, today);
  }

  records::ShareOfVoice counted() {
    return answer<records::ShareOfVoice>("share_of_voice", args(std::int64_t{4}));
  }

  static void expect_same(const records::ShareOfVoice& got, const records::ShareOfVoice& want) {
    EXPECT_EQ(got.answers, want.answers);
    EXPECT_EQ(got.questions, want.questions);
    EXPECT_EQ(got.share, want.share);
    EXPECT_EQ(got.previous_share, want.previous_share);
    EXPECT_EQ(got.mention_share, want.mention_share);
    ASSERT_EQ(got.hosts.size(), want.hosts.size());
    for (std::size_t i = 0; i < got.hosts.size(); ++i) {
      EXPECT_EQ(got.hosts[i].host, want.hosts[i].host) << i;
      EXPECT_EQ(got.hosts[i].answers, want.hosts[i].answers) << i;
      EXPECT_EQ(got.hosts[i].previous_share, want.hosts[i].previous_share) << i;
    }
    EXPECT_TRUE(got == want);
  }

  const std::int64_t today = std::chrono::duration_cast<std::chrono::days>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  std::vector<VoiceRow> rows;
};

TEST_F(StoredVoice, RowsStoredBeforeTheirHostsWereKeptCountTheSame) {
  const auto want = expected();
  ASSERT_GT(want.answers, 5);
  expect_same(counted(), want);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations WHERE hosts_indexed = 0"), 0);
  // The undated rows are worked out too, without a day.
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations WHERE day IS NULL"), 2);
  // Counted again from what the first count stored.
  expect_same(counted(), want);
}

TEST_F(StoredVoice, AddressesWithoutAHostAddNone) {
  counted();
  // Only the parsed hosts of answered, dated replies are kept, each once per reply.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT host) FROM citation_hosts"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citation_hosts WHERE host = 'acme.test'"), 8);
  const auto s = counted();
  EXPECT_EQ(s.hosts.front().host, "acme.test");
}

TEST_F(StoredVoice, ADeletedReplyTakesItsHostsAlong) {
  counted();
  exec("DELETE FROM citations WHERE engine = 'claude' AND error = ''");
  EXPECT_EQ(count("SELECT COUNT(*) FROM citation_hosts WHERE engine = 'claude'"), 0);
  std::erase_if(rows, [](const VoiceRow& r) { return r.engine == "claude"; });
  expect_same(counted(), expected());
}

TEST_F(StoredVoice, RowsAreReadWholeWhenTheirHostsCannotBeKept) {
  exec("DROP TABLE citation_hosts");
  expect_same(counted(), expected());
  EXPECT_GT(count("SELECT COUNT(*) FROM citations WHERE hosts_indexed = 0"), 0);
}

}  // namespace
}  // namespace tavro_mox::visibility
