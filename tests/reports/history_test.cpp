// The stored history as the page uses it: audits saved through `analyze_and_save` against a
// loopback site, the history and recent lists, one report read back (also one whose payload no
// longer reads), deletion, the start-up retention and the row readers.

#include "reports/history.hpp"

#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "support/hex_bytes.hpp"
#include "support/reports_fixture.hpp"
#include "support/test_server.hpp"

namespace tavro_mox::reports {
namespace {

using records::RecentItem;
using records::ReportMeta;
using records::ReportRow;

// Tests fill the table in two ways: `save` runs the real command, including the page fetch, while
// the fixture's `store` puts in a row with a chosen score, payload and age.
class History : public testing::ReportsTest {
 protected:
  // Keyword, recipe and locale are fixed, and the assertions below look for exactly these values.
  // The order of the arguments is that of the command: project, address, keyword, recipe, locale.
  ReportRow save(std::int64_t project_id, const std::string& url) {
    return answer<ReportRow>("analyze_and_save", args(project_id, url, std::string("kw"),
                                                      std::string("audit"), std::string("en-GB")));
  }
};

TEST_F(History, SavingStoresTheFinalAddressAndReadsBackTheSameRow) {
  testing::TestServer server;
  // The redirect makes the requested and the final address differ; with a plain page the two
  // address checks below could not tell one from the other.
  server.route("/old", testing::redirect("/new", 301));
  server.route("/new", testing::Reply{.headers = {{"content-type", "text/html"}},
                                      .body = "<html><head><title>New home</title></head>"
                                              "<body><h1>Hello</h1></body></html>"});
  const ReportRow saved = save(3, server.url("/old"));
  EXPECT_EQ(saved.url, server.url("/new"));         // the row: where the page was read
  EXPECT_EQ(saved.report.url, server.url("/old"));  // the report: what was asked for
  EXPECT_EQ(saved.report.final_url, server.url("/new"));
  EXPECT_TRUE(saved.report.fetched_ok);
  EXPECT_EQ(saved.project_id, 3);
  EXPECT_EQ(saved.keyword, "kw");
  EXPECT_EQ(saved.recipe, "audit");
  EXPECT_EQ(saved.report.locale, "en-GB");  // no column of its own: it travels in the payload
  EXPECT_EQ(saved.score, saved.report.score);
  EXPECT_FALSE(saved.created_at.empty());

  // What the database holds is what the page got.
  EXPECT_EQ(answer<ReportRow>("get_report", args(saved.id)), saved);
  // The list entry holds only the summary of the row, so it is compared as a whole, with `failed`
  // false for a page that was fetched.
  const auto listed = answer<std::vector<ReportMeta>>("list_reports", args(std::int64_t{3}));
  ASSERT_EQ(listed.size(), 1u);
  // The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(listed[0], (ReportMeta{saved.id, 3, saved.url, "kw", records::AuditRecipe::audit,
                                   saved.score, saved.created_at, false}));
}

// Nothing listens on the port, so the fetch fails, yet the command still succeeds and stores a
// row. `failed` is what tells this zero from a page that was audited and scored zero.
TEST_F(History, AnUnreachablePageIsStoredWithScoreZeroAndListsAsFailed) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/nothing-here";
  const ReportRow saved = save(0, url);
  EXPECT_EQ(saved.score, 0);
  EXPECT_FALSE(saved.report.fetched_ok);
  EXPECT_FALSE(saved.report.error.empty());
  const auto listed = answer<std::vector<ReportMeta>>("list_reports", args(std::int64_t{0}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, saved.id);
  EXPECT_EQ(listed[0].score, 0);
  EXPECT_TRUE(listed[0].failed);  // a failure, not a grade
  // The recent list takes a limit and no project, and must mark the same row as failed.
  const auto recent = answer<std::vector<RecentItem>>("recent_reports", args(std::int64_t{10}));
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_TRUE(recent[0].failed);
}

TEST_F(History, ABlankAddressIsRefusedAndStoresNothing) {
  // The last case ends in a no-break space, so it is not enough to trim ASCII blanks.
  for (const char* blank : {"", "   ", "\t\n", " \r\n\u00a0"}) {
    auto got = call("analyze_and_save", args(std::int64_t{1}, std::string(blank), std::string(),
                                             std::string("audit"), std::string()));
    ASSERT_FALSE(got) << blank;
    EXPECT_EQ(got.error().variant(), tavro::Error::Variant::Command);
    EXPECT_EQ(got.error().display(), "Please enter a page URL.");
  }
  // Counted after the loop, so one check covers all four refusals.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 0);
}

TEST_F(History, TheHistoryListsTheHundredNewestOfOneProject) {
  // Project 7 gets the ids 1 to 130 and the row of project 8 comes after them. The hundred newest
  // of project 7 are therefore 130 down to 31, and id 130 has the address ending in 129 because
  // `i` starts at zero.
  for (int i = 0; i < 130; ++i) store(7, "https://a.example/" + std::to_string(i), i % 100);
  store(8, "https://other.example/", 50);
  const auto listed = answer<std::vector<ReportMeta>>("list_reports", args(std::int64_t{7}));
  ASSERT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed.front().id, 130);
  EXPECT_EQ(listed.back().id, 31);
  for (std::size_t i = 1; i < listed.size(); ++i) EXPECT_GT(listed[i - 1].id, listed[i].id);
  EXPECT_EQ(listed.front().url, "https://a.example/129");
  // A project without reports gives an empty list, not an error.
  EXPECT_TRUE(answer<std::vector<ReportMeta>>("list_reports", args(std::int64_t{9})).empty());
}

TEST_F(History, RecentRowsCarryTheirProjectsNameAndTheLimitRule) {
  // The first project in the table gets id 1, which is what the rows stored for `Shop` refer to.
  exec("INSERT INTO projects (name, site_url, local_path) VALUES ('Shop', 'https://shop/', '')");
  store(1, "https://shop/a", 70);
  store(0, "https://loose/", 40);  // no project
  store(42, "https://gone/", 30);  // a project that does not exist
  for (int i = 0; i < 9; ++i) store(1, "https://shop/" + std::to_string(i), 60);

  // Three rows and then nine make twelve, newest first, so the indexes 9, 10 and 11 are the ids 3,
  // 2 and 1: the missing project, no project and `Shop`.
  const auto all = answer<std::vector<RecentItem>>("recent_reports", args(std::int64_t{1000}));
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all.front().id, 12);
  // A dash takes the place of the name when the project does not exist, and the row is still
  // listed. `created_at` is copied from the answer because it is set while the test runs, so this
  // comparison says nothing about it.
  EXPECT_EQ(all[9], (RecentItem{3, 42, "\u2014", "https://gone/", "kw", records::AuditRecipe::audit,
                                30, all[9].created_at, false}));
  EXPECT_EQ(all[10].project_name, "\u2014");
  EXPECT_EQ(all[11].project_name, "Shop");

  struct Case {
    std::int64_t limit;
    std::size_t rows;
  };
  // Zero and negative limits fall back to eight rows. A positive one is used as given, and a limit
  // above the row count returns all twelve.
  for (const Case c : {Case{0, 8}, Case{-5, 8}, Case{1, 1}, Case{3, 3}, Case{1000, 12}}) {
    EXPECT_EQ(answer<std::vector<RecentItem>>("recent_reports", args(c.limit)).size(), c.rows)
        << c.limit;
  }
}

// Deletion answers nil, the byte 0xc0, whether or not a row was there, so repeating it or passing
// an id that cannot exist is no error. Reading the deleted report is one.
TEST_F(History, ADeletedReportIsNotFoundAndDeletingAgainSucceeds) {
  store(1, "https://a.example/", 80, payload("https://a.example/", 80));
  EXPECT_EQ(call("delete_report", args(std::int64_t{1})).value(), tavro::Bytes{0xc0});
  auto got = call("get_report", args(std::int64_t{1}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().variant(), tavro::Error::Variant::Command);
  EXPECT_EQ(got.error().display(),
            "no rows returned by a query that expected to return at least one row");
  EXPECT_EQ(call("delete_report", args(std::int64_t{1})).value(), tavro::Bytes{0xc0});
  EXPECT_EQ(call("delete_report", args(std::int64_t{-3})).value(), tavro::Bytes{0xc0});
}

TEST_F(History, APayloadThatDoesNotReadOpensAsTheFailedReportOfItsAddress) {
  store(2, "https://broken.example/", 77, "not json at all");
  const ReportRow row = answer<ReportRow>("get_report", args(std::int64_t{1}));
  EXPECT_EQ(row.score, 77);  // the row's own columns are kept
  EXPECT_EQ(row.url, "https://broken.example/");
  EXPECT_EQ(row.report.url, "https://broken.example/");
  EXPECT_EQ(row.report.final_url, "https://broken.example/");
  EXPECT_EQ(row.report.grade, tavro_mox::records::Grade::F);
  EXPECT_EQ(row.report.recipe, "audit");
  EXPECT_EQ(row.report.score, 0);
  EXPECT_FALSE(row.report.fetched_ok);
  EXPECT_EQ(row.report.error, "");
  EXPECT_TRUE(row.report.checks.empty());
  // The lists still read it, and judge nothing of a payload they cannot read.
  const auto listed = answer<std::vector<ReportMeta>>("list_reports", args(std::int64_t{2}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].failed);
}

TEST_F(History, DeleteReportWithWrongArgumentsAnswersTheDecodersText) {
  struct Case {
    const char* hex;
    const char* decoder;
  };
  // The bytes are an array holding the string "a", an empty array, and an array of two numbers.
  // Too few and too many arguments are worded differently, so each needs its own case.
  for (const Case c : {Case{"91a161", "invalid type: string \"a\", expected i64"},
                       Case{"90", "invalid length 0, expected a tuple of size 1"},
                       Case{"920102", "array had incorrect length, expected 1"}}) {
    auto got = call("delete_report", test::unhex(c.hex));
    ASSERT_FALSE(got) << c.hex;
    EXPECT_EQ(got.error().variant(), tavro::Error::Variant::Decode) << c.hex;
    EXPECT_EQ(got.error().display(),
              std::string("failed to decode command arguments: ") + c.decoder);
  }
}

// A row goes only if it is both old and beyond the twenty newest of its address and project. Of
// the 25 old rows five go; the 25 young ones stay although five are beyond the twenty; the three
// old ones of project 2 stay because they are within it.
TEST_F(History, StartUpPrunesOnlyOldRowsBeyondTheTwentyNewestOfAPair) {
  // The last argument is an SQL expression, evaluated by the database, so the ages are relative to
  // the time of the run.
  for (int i = 0; i < 25; ++i)
    store(1, "https://old.example/", i, "{}", "datetime('now','-100 days')");
  for (int i = 0; i < 25; ++i)
    store(1, "https://young.example/", i, "{}", "datetime('now','-10 days')");
  // The same address in another project is a pair of its own.
  for (int i = 0; i < 3; ++i)
    store(2, "https://old.example/", i, "{}", "datetime('now','-100 days')");

  // Has to be the database file the fixture has open, since the counts below look for the effect
  // of the start-up there.
  const auto file = folder.path() / "tavro-mox.db";
  auto started = run(app::prepare_database(folder.path() / "migrations",
                                           "sqlite://" + file.string() + "?mode=rwc", file, {}));
  ASSERT_TRUE(started) << started.error().message;

  EXPECT_EQ(count("SELECT COUNT(*) FROM reports WHERE url = 'https://old.example/' AND "
                  "project_id = 1"),
            20);
  // The count alone would not show which rows went. Ids rise in the order of storing, so a
  // smallest id of 6 means that 1 to 5 are gone.
  EXPECT_EQ(count("SELECT MIN(id) FROM reports WHERE url = 'https://old.example/' AND "
                  "project_id = 1"),
            6);  // the five oldest went
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports WHERE url = 'https://young.example/'"), 25);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports WHERE project_id = 2"), 3);
}

TEST_F(History, RowReadersGoByColumnNameAndFailOnAMissingOrMistypedColumn) {
  store(5, "https://a.example/", 61);
  // The columns are in an unusual order, and the last two are constants. One row serves both
  // readers, so each must also ignore columns it does not use, such as `project_name` for
  // `ReportMeta`.
  auto reordered = run(db->pool().fetch_all(
      "SELECT created_at, score, recipe, keyword, url, project_id, id, 'P' AS project_name, "
      "1 AS failed FROM reports"));
  ASSERT_TRUE(reordered);
  const auto meta = from_row<ReportMeta>(reordered->front());
  ASSERT_TRUE(meta) << meta.error().display();
  EXPECT_EQ(meta->id, 1);
  EXPECT_EQ(meta->project_id, 5);
  EXPECT_EQ(meta->score, 61);
  EXPECT_EQ(meta->url, "https://a.example/");
  EXPECT_TRUE(meta->failed);
  const auto item = from_row<RecentItem>(reordered->front());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->project_name, "P");

  auto missing =
      run(db->pool().fetch_all("SELECT id, project_id, url, recipe, score, "
                               "created_at FROM reports"));
  const auto no_keyword = from_row<ReportMeta>(missing.value().front());
  ASSERT_FALSE(no_keyword);
  EXPECT_EQ(no_keyword.error().display(), "no column named `keyword` in the row");
  // Several columns of a recent item are absent here, so only the failure is checked and not its
  // text.
  EXPECT_FALSE(from_row<RecentItem>(missing->front()));

  // One row whose score is text fails the whole list: no partial history.
  store(5, "https://b.example/", 62);
  // SQLite keeps text that is not a number as text even in an integer column, so the update
  // succeeds and the fault shows only on reading.
  exec("UPDATE reports SET score = 'high' WHERE id = 2");
  auto listed = call("list_reports", args(std::int64_t{5}));
  ASSERT_FALSE(listed);
  // The expected text is taken from the row reader itself, which shows that the command passes the
  // reader's error on unchanged.
  auto mistyped =
      run(db->pool().fetch_all("SELECT id, project_id, url, keyword, recipe, score, "
                               "created_at FROM reports WHERE id = 2"));
  EXPECT_EQ(listed.error().display(),
            from_row<ReportMeta>(mistyped.value().front()).error().display());
}

}  // namespace
}  // namespace tavro_mox::reports
