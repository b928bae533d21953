// Share of voice over stored replies: the window and the one before it, the ranked hosts, the
// weeks and the engines, from rows made in memory for a fixed day and from stored rows through
// the command.

#include "visibility/voice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_fixture.hpp"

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

}  // namespace
}  // namespace tavro_mox::visibility
