// `analyze_bot_log` against a migrated database and a loopback site serving the robots.txt:
// which robots.txt is asked for, how its answer turns into verdicts, and the stored visits.

#include <gtest/gtest.h>

#include <vector>

#include "botlogs/blocking_job.hpp"
#include "botlogs/commands.hpp"
#include "log_files.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::botlogs {
namespace {

using records::RobotsVerdict;
using testing::Reply;

// Both sample lines end in a line feed, so tests build larger logs by plain concatenation. They
// carry different bots and different days (9 and 10 March 2025), which keeps their stored rows
// apart.
constexpr std::string_view kGptLine =
    "20.171.207.10 - - [09/Mar/2025:08:01:05 +0000] \"GET /a HTTP/1.1\" 200 1 \"-\" "
    "\"Mozilla/5.0 (compatible; GPTBot/1.2)\"\n";
constexpr std::string_view kClaudeLine =
    "3.224.220.101 - - [10/Mar/2025:04:00:00 +0000] \"GET /b HTTP/1.1\" 200 1 \"-\" "
    "\"ClaudeBot/1.0\"\n";

// Shared setup: a test sets the answer of `site`, inserts a project pointing at it, writes a log
// into `logs` and passes both to `analyze`, then reads the report and, through `stored`, the
// table. The database and `run`, which drives a task to its result, come from the base class.
class AnalyzeBotLog : public testing::DatabaseTest {
 protected:
  // Lets URLs with the host site.test reach the loopback server, so the project's address can
  // carry an ordinary host name.
  AnalyzeBotLog() { testing::map_to_loopback("site.test"); }

  // The lambda keeps `this` and reads `timeout` when it is called, so the returned services must
  // not outlive the fixture.
  Services services() {
    return {*db, [this]() -> tavro::rt::Task<std::int64_t> { return timeout_task(timeout); }};
  }
  // A separate coroutine taking the seconds by value: the number is copied into the coroutine
  // frame, so the task needs neither the lambda nor its capture once created.
  static tavro::rt::Task<std::int64_t> timeout_task(std::int64_t seconds) { co_return seconds; }

  std::int64_t project(const std::string& site_url) {
    auto rows = run(db->pool().fetch_all(
        "INSERT INTO projects (name, site_url) VALUES ('Site', ?) RETURNING id", {site_url}));
    return rows.value().front().integer(0).value();
  }

  // The temporary services live until the end of the full expression, and so until `run` has
  // finished the task.
  std::expected<records::BotLogReport, std::string> analyze(std::int64_t project_id,
                                                            std::string path) {
    return run(analyze_bot_log(services(), project_id, std::move(path)));
  }

  // Looks through the bots seen in the log first, then the absent ones, so a test can ask about a
  // bot that never visited. An unknown name throws, which fails the test instead of yielding a
  // made-up verdict.
  RobotsVerdict verdict(const records::BotLogReport& report, std::string_view name) {
    for (const auto* list : {&report.bots, &report.absent}) {
      for (const auto& row : *list) {
        if (row.name == name) return row.robots;
      }
    }
    throw std::runtime_error("no row " + std::string(name));
  }

  // The stored rows as "project|day|bot|file|hits", in key order.
  std::vector<std::string> stored() {
    // The explicit order makes the result comparable with a fixed vector, whatever order the rows
    // were written in.
    auto rows = run(db->pool().fetch_all(
        "SELECT project_id, day, bot, file, hits FROM bot_visits ORDER BY project_id, day, bot, "
        "file"));
    std::vector<std::string> out;
    for (const auto& row : rows.value()) {
      out.push_back(std::to_string(row.integer(0).value()) + "|" + row.text(1).value() + "|"
                    + row.text(2).value() + "|" + row.text(3).value() + "|"
                    + std::to_string(row.integer(4).value()));
    }
    return out;
  }

  testing::LogFolder logs;
  testing::TestServer site;
  std::int64_t timeout = 20;
};

TEST_F(AnalyzeBotLog, WithoutAProjectNothingIsAskedOrStored) {
  // An empty text answer would give `allowed`, so an unwanted fetch would show in the verdict as
  // well as in the hit count.
  site.route("/robots.txt", Reply{.headers = {{"content-type", "text/plain"}}, .body = ""});
  const auto report = analyze(0, logs.write("access.log", std::string(kGptLine)));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->robots_source, "no robots.txt checked \u2014 verdicts unknown");
  EXPECT_EQ(verdict(*report, "GPTBot"), RobotsVerdict::unknown);
  EXPECT_EQ(site.hits("/robots.txt"), 0u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(AnalyzeBotLog, RobotsTxtComesFromTheRootOfTheSite) {
  site.route("/robots.txt", Reply{.headers = {{"content-type", "text/plain"}},
                                  .body = "User-agent: GPTBot\nDisallow: /\n"});
  // The stored address has a path and a query; both must be dropped, since only /robots.txt at the
  // root is routed.
  const std::int64_t id = project(site.url_on("site.test", "/blog/post?x=1"));
  const auto report = analyze(id, logs.write("access.log", std::string(kGptLine)));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(site.hits("/robots.txt"), 1u);
  EXPECT_EQ(report->robots_source, "robots.txt fetched from the project's site");
  EXPECT_EQ(verdict(*report, "GPTBot"), RobotsVerdict::blocked);
  // The log holds a single bot, so the first row is GPTBot: disallowed, yet with a visit.
  EXPECT_TRUE(report->bots.at(0).blocked_but_visiting);
  // No group names ClaudeBot and there is no `*` group, so nothing forbids it. Its row comes from
  // the absent list.
  EXPECT_EQ(verdict(*report, "ClaudeBot"), RobotsVerdict::allowed);
}

TEST_F(AnalyzeBotLog, TheAnswerDecidesTheVerdicts) {
  struct Case {
    int status;
    std::string type;
    RobotsVerdict verdict;
    std::string source;
  };
  const std::string unchecked = "no robots.txt checked \u2014 verdicts unknown";
  const std::vector<Case> cases = {
      {404, "text/html", RobotsVerdict::allowed, "no robots.txt (everything allowed)"},
      {500, "text/plain", RobotsVerdict::unknown, unchecked},
      {403, "text/plain", RobotsVerdict::unknown, unchecked},
      {200, "image/png", RobotsVerdict::unknown, unchecked},  // not a text body
      {200, "text/plain", RobotsVerdict::allowed, "no robots.txt (everything allowed)"},  // empty
  };
  const std::int64_t id = project(site.url_on("site.test"));
  const std::string path = logs.write("access.log", std::string(kGptLine));
  for (const Case& c : cases) {
    // Replaces the previous answer on the same route. The body stays empty in each case, so status
    // and content type alone make the difference.
    site.route("/robots.txt", Reply{.status = c.status, .headers = {{"content-type", c.type}}});
    const auto report = analyze(id, path);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(verdict(*report, "GPTBot"), c.verdict) << c.status << " " << c.type;
    EXPECT_EQ(report->robots_source, c.source) << c.status << " " << c.type;
  }

  // A site stored without a scheme is asked over https, which the loopback site does not speak.
  const std::int64_t bare = project("site.test:" + std::to_string(site.port()));
  // The request count must stay the same: the failed https attempt never becomes a request the
  // server can record.
  const std::size_t before = site.requests().size();
  EXPECT_EQ(verdict(analyze(bare, path).value(), "GPTBot"), RobotsVerdict::unknown);
  EXPECT_EQ(site.requests().size(), before);
  // An address that is no URL at all gives no robots.txt either.
  EXPECT_EQ(verdict(analyze(project("http://[bad"), path).value(), "GPTBot"),
            RobotsVerdict::unknown);
}

TEST_F(AnalyzeBotLog, DailyVisitsAreUpsertedUnderTheLogsBaseName) {
  site.route("/robots.txt", Reply{.status = 404});
  const std::int64_t id = project(site.url_on("site.test"));
  const std::string text = std::string(kGptLine) + std::string(kGptLine) + std::string(kClaudeLine);
  const std::string first = logs.write("access.log", text);

  // The blanks around the path must be trimmed before the file is opened and before its base name
  // is stored.
  ASSERT_TRUE(analyze(id, "  " + first + " "));
  const std::vector<std::string> once = {std::to_string(id) + "|2025-03-09|GPTBot|access.log|2",
                                         std::to_string(id) + "|2025-03-10|ClaudeBot|access.log|1"};
  EXPECT_EQ(stored(), once);
  ASSERT_TRUE(analyze(id, first));
  // Adding instead of replacing would give 4 and 2 hits here, not 2 and 1.
  EXPECT_EQ(stored(), once) << "analysing a file again replaces its days";

  const auto second = analyze(id, logs.write("access.log.1", std::string(kGptLine)));
  ASSERT_TRUE(second);
  // The report keeps the full path, while the stored rows carry only the base name.
  EXPECT_EQ(second->file, (logs.path() / "access.log.1").string());
  // The file name is part of the key, so the rotated log gets its own GPTBot row for 9 March
  // beside the earlier one with 2 hits.
  EXPECT_EQ(stored(),
            (std::vector<std::string>{std::to_string(id) + "|2025-03-09|GPTBot|access.log|2",
                                      std::to_string(id) + "|2025-03-09|GPTBot|access.log.1|1",
                                      std::to_string(id) + "|2025-03-10|ClaudeBot|access.log|1"}));
}

TEST_F(AnalyzeBotLog, PathFailuresComeBeforeAnyRequest) {
  site.route("/robots.txt", Reply{.status = 404});
  const std::int64_t id = project(site.url_on("site.test"));
  const std::string folder = logs.path().string();
  EXPECT_EQ(analyze(id, folder).error(), folder + " is not a file.");
  EXPECT_EQ(analyze(id, "   ").error(), "Pick a server access log to analyze.");
  EXPECT_EQ(site.hits("/robots.txt"), 0u);
}

TEST_F(AnalyzeBotLog, ADamagedGzipLogIsReportedNotPassedOffAsWhole) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += kGptLine;
  const std::string packed = testing::gzip(text);
  // Half of the packed bytes still unpack to some lines, so the analysis succeeds with a partial
  // report rather than failing.
  const auto report = analyze(0, logs.write("access.log.gz", packed.substr(0, packed.size() / 2)));
  ASSERT_TRUE(report) << report.error();
  EXPECT_GT(report->lines_read, 0);
  EXPECT_LT(report->lines_read, 5000);
  // `truncated` stands for the byte limit; damage is told through `error` alone.
  EXPECT_FALSE(report->truncated);
  EXPECT_EQ(report->error,
            "Only part of the log could be read (the gzip data ends before its end); the figures "
            "cover the lines before that point.");
}

// The reading says how far it is while it runs, for a plain log and for a gzip one: from the
// start of the file, never backwards, to the whole file and every line at the end.
TEST_F(AnalyzeBotLog, TheReadingTellsHowFarItIsUpToTheWholeFile) {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += (i % 2 == 0) ? kGptLine : kClaudeLine;
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "gzip" : "plain");
    const std::string bytes = packed ? testing::gzip(text) : text;
    const std::string path = logs.write(packed ? "access.log.gz" : "access.log", bytes);
    // Fresh for each pass and declared before the services, whose callback holds a reference to
    // it.
    std::vector<records::BotLogProgress> told;
    Services with = services();
    with.progress = [&told](const records::BotLogProgress& p) { told.push_back(p); };
    const auto report = run(analyze_bot_log(with, 0, path));
    ASSERT_TRUE(report) << report.error();
    // At least a start, a step in between and an end; a single jump from nothing to everything
    // would not pass.
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.front().lines_read, 0);
    for (std::size_t i = 1; i < told.size(); ++i) {
      EXPECT_GE(told[i].bytes_read, told[i - 1].bytes_read);
      EXPECT_GE(told[i].lines_read, told[i - 1].lines_read);
    }
    for (const records::BotLogProgress& p : told) {
      // Byte figures refer to the file on disk, so the gzip pass counts packed bytes, while its
      // line figures count unpacked lines.
      EXPECT_EQ(p.bytes_total, static_cast<std::int64_t>(bytes.size()));
      EXPECT_EQ(p.file, path);
    }
    EXPECT_EQ(told.back().bytes_read, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(told.back().lines_read, 60000);
    EXPECT_EQ(report->lines_read, 60000);
  }
}

TEST_F(AnalyzeBotLog, APanicInTheBlockingWorkIsAFailureSentence) {
  // The return type is spelled out because a body that only throws would deduce `void`.
  auto work = []() -> std::expected<int, std::string> { throw std::runtime_error("boom"); };
  EXPECT_EQ(run(detail::run_log_job(std::move(work))).error(),
            "Log analysis failed: task panicked: boom");
  auto fine = []() -> std::expected<int, std::string> { return 7; };
  // Comparing with 7 checks both that the job succeeded and that its value came through unchanged.
  EXPECT_EQ(run(detail::run_log_job(std::move(fine))), 7);
}

}  // namespace
}  // namespace tavro_mox::botlogs
