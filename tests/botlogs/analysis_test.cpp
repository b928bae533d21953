// The bot-log analysis: the whole report of a fixture log, exact, then the rules one by one.

#include "botlogs/analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_files.hpp"
#include "support/fixture.hpp"
#include "web/site/crawlers.hpp"
#include "web/site/robots.hpp"

namespace tavro_mox::botlogs {
namespace {

using records::BotActivity;
using records::BotLogReport;
using records::DailyHits;
using records::PathHits;
using records::RobotsVerdict;
using web::site::parse_robots_txt;
using web::site::RobotsTxt;

constexpr RobotsVerdict allowed = RobotsVerdict::allowed;
constexpr RobotsVerdict blocked = RobotsVerdict::blocked;
constexpr RobotsVerdict unknown = RobotsVerdict::unknown;

// A combined-format line.
std::string line(std::string_view agent, std::string_view path = "/", int status = 200,
                 std::string_view time = "10/Mar/2025:02:00:00 +0000",
                 std::string_view ip = "192.0.2.1") {
  // Agent and path are inserted without escaping, so a double quote in either would end its field
  // early. The closing newline lets calls be joined with + into a log of several lines.
  return std::string(ip) + " - - [" + std::string(time) + "] \"GET " + std::string(path)
         + " HTTP/1.1\" " + std::to_string(status) + " 10 \"-\" \"" + std::string(agent) + "\"\n";
}

// The crawler's token sits inside a longer agent string, as in real logs, so a hit also depends on
// finding it there; the report then shows the registry name, GPTBot.
constexpr std::string_view kGptBot = "Mozilla/5.0 (compatible; GPTBot/1.2)";
constexpr std::string_view kClaudeBot = "Mozilla/5.0 (compatible; ClaudeBot/1.0)";

// Sends log text through a real file, because the analysis starts from a path and an opened
// source. googletest builds a new fixture object for each test, so tests do not share a LogFolder.
class Analysis : public ::testing::Test {
 protected:
  // Leaving out robots means that none was consulted, which gives unknown verdicts; an empty
  // RobotsTxt would instead allow everything. The path is passed on to analyze as well, since the
  // report carries it as its file.
  BotLogReport analyze_text(std::string_view text, const std::optional<RobotsTxt>& robots = {}) {
    const std::string path = logs.write("access.log", text);
    auto source = read_log(path);
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // report, so a failed read is thrown and fails the test that way.
    if (!source) throw std::runtime_error(source.error());
    return analyze(path, *source, robots);
  }

  // The pointer leads into rows and is valid only while that vector lives unchanged. Null means
  // the crawler has no row, which the robots test uses to tell visitors from absent crawlers.
  static const BotActivity* find(const std::vector<BotActivity>& rows, std::string_view name) {
    for (const BotActivity& row : rows) {
      if (row.name == name) return &row;
    }
    return nullptr;
  }

  testing::LogFolder logs;
};

TEST_F(Analysis, FixtureLogReportIsExact) {
  const std::string path = logs.write("access.log", testing::read_file("access.log"));
  auto source = read_log(path);
  ASSERT_TRUE(source);
  const BotLogReport report =
      analyze(path, *source, parse_robots_txt(testing::read_file("robots.txt")));

  BotLogReport expected;
  expected.file = path;
  // Ordered by day, then by crawler name. The hits add up to 16, the same as ai_requests and as
  // the hits of all rows in bots.
  expected.daily = {
      {"2025-03-09", "GPTBot", 3},
      {"2025-03-09", "Googlebot", 2},
      {"2025-03-09", "Meta-ExternalAgent", 1},
      {"2025-03-10", "Applebot", 1},
      {"2025-03-10", "Bingbot", 1},
      {"2025-03-10", "ChatGPT-User", 1},
      {"2025-03-10", "ClaudeBot", 2},
      {"2025-03-10", "GPTBot", 3},
      {"2025-03-11", "GPTBot", 1},
      {"2025-03-11", "PerplexityBot", 1},
  };
  // Every line is either parsed or not: 25 requests and 2 unparsed lines make 27. Of the requests,
  // 16 belong to known crawlers and 4 to the unknown agents listed below; the other 5 appear in
  // neither list.
  expected.lines_read = 27;
  expected.lines_unparsed = 2;
  expected.total_requests = 25;
  expected.ai_requests = 16;
  // Most hits first, equal hits in registry order, so the position of the five rows with one hit
  // is fixed. After the purpose come hits, distinct paths and the four status classes. GPTBot's
  // classes add up to 6 of its 7 hits, because one response falls into none of them. The two flags
  // at the end are robots_only and blocked_but_visiting; GPTBot alone sets the second, being
  // blocked and present.
  expected.bots = {
      {"GPTBot",
       "OpenAI",
       "training",
       7,
       5,
       3,
       1,
       1,
       1,
       "09/Mar/2025:08:01:00 +0000",
       "11/Mar/2025:09:00:00 +0000",
       {{"/blog/post-1", 3}, {"/api/slow", 1}, {"/missing", 1}, {"/robots.txt", 1}, {"/ws", 1}},
       blocked,
       false,
       true},
      {"ClaudeBot",
       "Anthropic",
       "training",
       2,
       2,
       2,
       0,
       0,
       0,
       "10/Mar/2025:04:00:00 +0000",
       "10/Mar/2025:04:00:05 +0000",
       {{"/blog/post-1", 1}, {"/blog/post-2", 1}},
       allowed,
       false,
       false},
      {"Googlebot",
       "Google",
       "search",
       2,
       2,
       1,
       1,
       0,
       0,
       "09/Mar/2025:10:00:00 +0000",
       "09/Mar/2025:10:00:02 +0000",
       {{"/img/logo.png", 1}, {"/products?id=7", 1}},
       allowed,
       false,
       false},
      {"ChatGPT-User",
       "OpenAI",
       "answers",
       1,
       1,
       1,
       0,
       0,
       0,
       "10/Mar/2025:03:15:00 +0000",
       "10/Mar/2025:03:15:00 +0000",
       {{"/pricing", 1}},
       allowed,
       false,
       false},
      {"PerplexityBot",
       "Perplexity",
       "search",
       1,
       1,
       1,
       0,
       0,
       0,
       "11/Mar/2025:08:00:00 +0000",
       "11/Mar/2025:08:00:00 +0000",
       {{"/blog/post-1", 1}},
       allowed,
       false,
       false},
      {"Applebot",
       "Apple",
       "search",
       1,
       1,
       1,
       0,
       0,
       0,
       "10/Mar/2025:05:00:00 +0000",
       "10/Mar/2025:05:00:00 +0000",
       {{"/", 1}},
       allowed,
       false,
       false},
      {"Bingbot",
       "Microsoft",
       "search",
       1,
       1,
       1,
       0,
       0,
       0,
       "10/Mar/2025:01:02:03 +0000",
       "10/Mar/2025:01:02:03 +0000",
       {{"/blog/post-2", 1}},
       allowed,
       false,
       false},
      {"Meta-ExternalAgent",
       "Meta",
       "training",
       1,
       1,
       1,
       0,
       0,
       0,
       "09/Mar/2025:11:30:00 +0000",
       "09/Mar/2025:11:30:00 +0000",
       {{"/about", 1}},
       allowed,
       false,
       false},
  };
  // Fills in what is known of a crawler without any request and leaves the other fields at their
  // defaults. Allowed is the default verdict here because the fixture's robots.txt shuts few
  // crawlers out of the root.
  const auto absent = [](std::string_view name, std::string_view op, std::string_view purpose,
                         RobotsVerdict robots = allowed, bool robots_only = false) {
    BotActivity a;
    a.name = name;
    a.operator_name = op;
    a.purpose = purpose;
    a.robots = robots;
    a.robots_only = robots_only;
    return a;
  };
  // These 11 rows and the 8 in bots make up the registry's 19, in registry order. Google-Extended
  // is blocked but has no visits, so its blocked_but_visiting flag stays unset.
  expected.absent = {
      absent("OAI-SearchBot", "OpenAI", "answers"),
      absent("Claude-SearchBot", "Anthropic", "answers"),
      absent("Claude-User", "Anthropic", "answers"),
      absent("Perplexity-User", "Perplexity", "answers"),
      absent("Google-Extended", "Google", "training", blocked, true),
      absent("Applebot-Extended", "Apple", "training", allowed, true),
      absent("Amazonbot", "Amazon", "training"),
      absent("Bytespider", "ByteDance", "training"),
      absent("CCBot", "Common Crawl", "training"),  // only /private/ is closed to it
      absent("cohere-ai", "Cohere", "training"),
      absent("Diffbot", "Diffbot", "training"),
  };
  // Taken from all parsed lines, not just those of crawlers: the first stamp is earlier than
  // GPTBot's first hit at 08:01:00, and the last is later than its final one at 09:00:00.
  expected.first_seen = "09/Mar/2025:08:00:01 +0000";
  expected.last_seen = "11/Mar/2025:10:06:00 +0000";
  expected.robots_source = "robots.txt fetched from the project's site";
  // Most requests first, then by agent text in byte order, which puts GPTZero before Mozilla.
  // GPTZero and AdsBot-Google resemble registered names but must not be counted as GPTBot or
  // Googlebot.
  expected.unknown_agents = {
      {"Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)", 2},
      {"GPTZero/1.0", 1},
      {"Mozilla/5.0 (compatible; AdsBot-Google; +http://www.google.com/adsbot.html)", 1},
  };

  // The parts are compared before the whole so that a failure points to the list that differs. The
  // last comparison covers the remaining fields, such as the line counts and the robots source.
  EXPECT_EQ(report.daily, expected.daily);
  EXPECT_EQ(report.bots, expected.bots);
  EXPECT_EQ(report.absent, expected.absent);
  EXPECT_EQ(report.unknown_agents, expected.unknown_agents);
  EXPECT_EQ(report, expected);
}

TEST_F(Analysis, EmptyAndUnparsedLogs) {
  const BotLogReport empty = analyze_text("");
  EXPECT_EQ(empty.lines_read, 0);
  EXPECT_TRUE(empty.bots.empty() && empty.daily.empty() && empty.unknown_agents.empty());
  // The loop below indexes up to 18, so a shorter list has to stop the test here.
  ASSERT_EQ(empty.absent.size(), 19u);
  for (std::size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(empty.absent[i].name, web::site::KNOWN_BOTS[i].name);
    EXPECT_EQ(empty.absent[i].robots, unknown);
  }
  EXPECT_EQ(empty.first_seen, "");
  EXPECT_EQ(empty.last_seen, "");
  EXPECT_FALSE(empty.truncated);
  EXPECT_EQ(empty.robots_source, "no robots.txt checked \u2014 verdicts unknown");

  // The blank third line counts as read and as unparsed, while the newline at the end does not
  // begin a fifth line.
  const BotLogReport garbage = analyze_text("one\ntwo\n\n[only a bracket\n");
  EXPECT_EQ(garbage.lines_read, 4);
  EXPECT_EQ(garbage.lines_unparsed, 4);
  EXPECT_EQ(garbage.total_requests, 0);
}

TEST_F(Analysis, StatusClasses) {
  std::string text;
  // Both ends of the 2xx and 3xx ranges are included: 200 and 299 are ok, 301 and 399 are
  // redirects. The four classes therefore add up to 6 of 7 hits.
  for (int status : {200, 301, 404, 503, 101, 299, 399}) text += line(kGptBot, "/", status);
  const BotLogReport report = analyze_text(text);
  const BotActivity& gpt = report.bots.at(0);
  EXPECT_EQ(gpt.hits, 7);
  EXPECT_EQ(gpt.ok, 2);
  EXPECT_EQ(gpt.redirect, 2);
  EXPECT_EQ(gpt.client_error, 1);
  EXPECT_EQ(gpt.server_error, 1);  // and the 101 in no class
}

TEST_F(Analysis, TopPathsAndCrawlerOrder) {
  std::string text;
  // Written from /p10 down to /p0, so that the order of the file cannot pass for the expected
  // order of paths.
  for (int i = 10; i >= 0; --i) text += line(kGptBot, "/p" + std::to_string(i));
  // These paths belong to another crawler and must not raise GPTBot's count of distinct paths,
  // which is 11 numbered ones and /z, 12 in all.
  text += line(kClaudeBot, "/a") + line(kClaudeBot, "/b") + line(kClaudeBot, "/c");
  text += line(kGptBot, "/z") + line(kGptBot, "/z");  // now two ahead of the rest
  const BotLogReport report = analyze_text(text);
  const BotActivity& gpt = report.bots.at(0);
  ASSERT_EQ(gpt.top_paths.size(), 10u);
  EXPECT_EQ(gpt.top_paths.front(), (PathHits{"/z", 2}));
  // Equal hits by path in byte order: "/p1" before "/p10" before "/p2".
  EXPECT_EQ(gpt.top_paths[1], (PathHits{"/p0", 1}));
  EXPECT_EQ(gpt.top_paths[2], (PathHits{"/p1", 1}));
  EXPECT_EQ(gpt.top_paths[3], (PathHits{"/p10", 1}));
  // The tenth and last place. After /z come /p0, /p1, /p10 and /p2 to /p7, so /p8 and /p9 are cut
  // from the list though they still count in unique_paths.
  EXPECT_EQ(gpt.top_paths[9], (PathHits{"/p7", 1}));
  EXPECT_EQ(gpt.unique_paths, 12);

  // Equal hits keep registry order: GPTBot (row 3) before ClaudeBot (row 6).
  const BotLogReport tie = analyze_text(line(kClaudeBot) + line(kGptBot));
  ASSERT_EQ(tie.bots.size(), 2u);
  EXPECT_EQ(tie.bots[0].name, "GPTBot");
  EXPECT_EQ(tie.bots[1].name, "ClaudeBot");
}

TEST_F(Analysis, RobotsVerdictsAtTheSiteRoot) {
  struct Case {
    std::string name;
    std::optional<RobotsTxt> robots;
    // Crawlers whose verdict differs from the rest. Names left out here are expected to have the
    // verdict in others, so each case covers the whole registry.
    std::vector<std::pair<std::string_view, RobotsVerdict>> verdicts;  // the rest: `others`
    RobotsVerdict others;
    std::string source;
  };
  const std::string fetched = "robots.txt fetched from the project's site";
  // The last two cases differ only in how robots is empty: a RobotsTxt without rules means the
  // site has none and everything is allowed, while nullopt means nobody looked. The checks after
  // the loop use cases 0 and 2 by index, so the order matters.
  const std::vector<Case> cases = {
      {"GPTBot shut out",
       parse_robots_txt("User-agent: GPTBot\nDisallow: /\n"),
       {{"GPTBot", blocked}},
       allowed,
       fetched},
      {"a folder closed to everyone",
       parse_robots_txt("User-agent: *\nDisallow: /private/\n"),
       {},
       allowed,
       fetched},
      {"Google-Extended shut out",
       parse_robots_txt("User-agent: Google-Extended\nDisallow: /\n"),
       {{"Google-Extended", blocked}},
       allowed,
       fetched},
      {"no robots.txt on the site", RobotsTxt{}, {}, allowed, "no robots.txt (everything allowed)"},
      {"none consulted",
       std::nullopt,
       {},
       unknown,
       "no robots.txt checked \u2014 verdicts unknown"},
  };
  for (const Case& c : cases) {
    const BotLogReport report = analyze_text(line(kGptBot) + line("Googlebot/2.1"), c.robots);
    EXPECT_EQ(report.robots_source, c.source) << c.name;
    // Visitors and absent crawlers together must give each of the 19 registry rows, whichever of
    // them the log contains.
    std::vector<BotActivity> all = report.bots;
    all.insert(all.end(), report.absent.begin(), report.absent.end());
    ASSERT_EQ(all.size(), 19u);
    for (const BotActivity& row : all) {
      RobotsVerdict want = c.others;
      for (const auto& [name, verdict] : c.verdicts) {
        if (row.name == name) want = verdict;
      }
      EXPECT_EQ(row.robots, want) << c.name << ": " << row.name;
      // The flag needs both a blocked verdict and a row in bots. A blocked Google-Extended
      // therefore stays unflagged, although Googlebot, from the same operator, is in the log.
      EXPECT_EQ(row.blocked_but_visiting, want == blocked && find(report.bots, row.name) != nullptr)
          << c.name << ": " << row.name;
    }
  }
  const BotLogReport shut = analyze_text(line(kGptBot), cases[0].robots);
  EXPECT_TRUE(find(shut.bots, "GPTBot")->blocked_but_visiting);
  const BotLogReport extended = analyze_text(line("Googlebot/2.1"), cases[2].robots);
  EXPECT_FALSE(find(extended.absent, "Google-Extended")->blocked_but_visiting);
  EXPECT_EQ(find(extended.bots, "Googlebot")->robots, allowed);
}

TEST_F(Analysis, TimeStampsFirstAndLastInFileOrder) {
  // An empty pair of brackets still parses as a request, so these lines count as hits although
  // they have no time.
  const std::string empty_time = "192.0.2.1 - - [] \"GET / HTTP/1.1\" 200 1 \"-\" \"GPTBot\"\n";
  const BotLogReport report =
      analyze_text(empty_time + line(kGptBot, "/", 200, "02/Jan/2025:00:00:00")
                   + line(kGptBot, "/", 200, "01/Jan/2025:00:00:00") + empty_time);
  // The first stamp that is not empty, in file order. It is neither the first line's, which is
  // empty, nor the earliest date, which would be 1 January.
  EXPECT_EQ(report.first_seen, "02/Jan/2025:00:00:00");
  EXPECT_EQ(report.last_seen, "");  // the last line's, even an empty one
  EXPECT_EQ(report.bots.at(0).first_seen, "02/Jan/2025:00:00:00");
  EXPECT_EQ(report.bots.at(0).last_seen, "");
  EXPECT_EQ(report.bots.at(0).hits, 4);
  // A time stamp without a day counts everywhere but in the daily series.
  EXPECT_EQ(report.daily,
            (std::vector<DailyHits>{{"2025-01-01", "GPTBot", 1}, {"2025-01-02", "GPTBot", 1}}));
}

TEST_F(Analysis, LineCapStopsAtFiveMillionLines) {
  // Each newline is an empty line and costs one byte, which makes a log one line over the cap
  // cheap to build.
  const std::string lines(static_cast<std::size_t>(kMaxLines) + 1, '\n');
  const BotLogReport over = analyze_text(lines);
  EXPECT_EQ(over.lines_read, kMaxLines);
  EXPECT_TRUE(over.truncated);
  // Dropping one newline leaves exactly kMaxLines lines. Reaching the cap is not enough to set
  // truncated; there must be a further line.
  const BotLogReport at = analyze_text(lines.substr(1));
  EXPECT_EQ(at.lines_read, kMaxLines);
  EXPECT_FALSE(at.truncated);
}

TEST_F(Analysis, MapsAreBounded) {
  // Paths: once 5,000 are held, no path counts any more, not even a known one.
  std::string text;
  // The first 5,000 paths, /p0 to /p4999, fill the map. The other 1,000 and the repeated /p0 still
  // count as hits, giving 6,001, but /p0 keeps its single path hit.
  for (int i = 0; i < 6000; ++i) text += line(kGptBot, "/p" + std::to_string(i));
  text += line(kGptBot, "/p0");
  const BotLogReport report = analyze_text(text);
  const BotActivity& gpt = report.bots.at(0);
  EXPECT_EQ(gpt.hits, 6001);
  EXPECT_EQ(gpt.unique_paths, 5000);
  EXPECT_EQ(gpt.top_paths.front(), (PathHits{"/p0", 1}));

  // And no more than 4 MiB of them: long unique paths stop at the byte bound.
  text.clear();
  // With the slash and a four-digit number, each path has 59,995 bytes. After 69 paths the sum is
  // 4,139,655, still below 4,194,304, so a 70th is taken; it brings the sum to 4,199,650 and no
  // more are added.
  const std::string tail(59'990, 'x');
  for (int i = 0; i < 100; ++i) text += line(kGptBot, "/" + std::to_string(1000 + i) + tail);
  EXPECT_EQ(analyze_text(text).bots.at(0).unique_paths, 70);  // 70 × 59,995 bytes ≥ 4 MiB

  // Unknown agents: at most 20 listed; letter case makes another agent; once 10,000 are held, a
  // new one is never counted, while known ones still are.
  text.clear();
  // With the capitalised one added below there are 26 different agents for 20 places. All have one
  // request, so byte order decides, and the capital P comes first.
  for (int i = 0; i < 25; ++i) text += line("probe-bot/" + std::to_string(i));
  text += line("Probe-Bot/0");
  const BotLogReport few = analyze_text(text);
  ASSERT_EQ(few.unknown_agents.size(), 20u);
  EXPECT_EQ(few.unknown_agents.front(), (PathHits{"Probe-Bot/0", 1}));
  text.clear();
  for (int i = 0; i < 10'000; ++i) text += line("scan-bot/" + std::to_string(i));
  // The map is already full when late-bot first appears. The last scan-bot is in it and goes from
  // 1 to 4 requests.
  for (int i = 0; i < 3; ++i) text += line("late-bot") + line("scan-bot/9999");
  const BotLogReport many = analyze_text(text);
  EXPECT_EQ(many.unknown_agents.front(), (PathHits{"scan-bot/9999", 4}));
  // With its three requests late-bot would rank second if it were counted, so its absence is due
  // to the full map and not to the limit of 20.
  for (const PathHits& agent : many.unknown_agents) EXPECT_NE(agent.path, "late-bot");

  // Days: at most 10,000 (day, crawler) keys; known keys still count.
  text.clear();
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Each step is the first day of another month: d = 14 takes "Mar" at offset 6 and the year 2000
  // + 1, giving 01/Mar/2001. That makes 10,001 different days, one more than fit.
  for (int d = 0; d < 10'001; ++d) {
    const std::string month(kMonths.substr(static_cast<std::size_t>(3 * (d % 12)), 3));
    text +=
        line(kGptBot, "/", 200, "01/" + month + "/" + std::to_string(2000 + d / 12) + ":00:00:00");
  }
  // Repeats the first day once the map is full. Unlike a known path, a known day still counts, so
  // its hits become 2.
  text += line(kGptBot, "/", 200, "01/Jan/2000:00:00:00");
  const BotLogReport days = analyze_text(text);
  EXPECT_EQ(days.daily.size(), 10'000u);
  EXPECT_EQ(days.daily.front(), (DailyHits{"2000-01-01", "GPTBot", 2}));
}

}  // namespace
}  // namespace tavro_mox::botlogs
