// The stored crawls: a hand-made crawl outcome written in one transaction with its page ids in
// the summaries, the crawl list, one crawl and one page read back (also unreadable payloads),
// deletion and the row reader.

#include "crawl/store.hpp"

#include <gtest/gtest.h>

#include "crawl_store_fixture.hpp"
#include "tavro/codec/json.hpp"

namespace tavro_mox::crawl {
namespace {

using records::CrawlMeta;
using records::CrawlRow;
using records::PageReport;

// Drives save_crawl directly and checks what it wrote from two sides: with plain SQL, and through
// the command table that the page uses (get_crawl, get_crawl_page, list_crawls, delete_crawl).
// Outcomes built by the fixture's outcome() go in through save(), while store_row() and
// store_page() insert rows by hand to plant payloads that do not have to match their columns. All
// of them work on the fixture's one database, and the row counts expected in the tests assume that
// it holds no crawls when a test starts.
class Store : public testing::CrawlStoreTest {
 protected:
  // Throws when storing fails, so a test that needs the row stops there. Tests that expect a
  // failure call save_crawl themselves. Only the report and the pages are handed on; the outcome's
  // own `cancelled` flag is not.
  CrawlRow save(std::int64_t project_id, CrawlOutcome crawl) {
    auto saved = run(save_crawl(*db, project_id, std::move(crawl.report), std::move(crawl.pages)));
    if (!saved) throw std::runtime_error(saved.error());
    return std::move(*saved);
  }

  // A crawl row as another writer would leave it; `payload` is stored as given.
  std::int64_t store_row(std::int64_t project_id, const std::string& payload) {
    // RETURNING hands back the new id from the insert itself. The 2 pages and the score of 70 are
    // fixed and need not agree with the payload, which shows whether a reader uses the columns or
    // the payload.
    auto row = run(db->pool().fetch_one(
        "INSERT INTO crawls (project_id, seed_url, pages, avg_score, payload) VALUES (?, "
        "'https://a.example/', 2, 70, ?) RETURNING id",
        {project_id, payload}));
    if (!row) throw std::runtime_error(row.error().display());
    return row->integer("id").value();
  }
  std::int64_t store_page(std::int64_t crawl_id, const std::string& url,
                          const std::string& payload) {
    // The address goes into its own column, apart from the payload, so it is still known when the
    // payload cannot be read.
    auto row = run(db->pool().fetch_one(
        "INSERT INTO crawl_pages (crawl_id, url, score, payload) VALUES (?, ?, 50, ?) RETURNING id",
        {crawl_id, url, payload}));
    if (!row) throw std::runtime_error(row.error().display());
    return row->integer("id").value();
  }
};

TEST_F(Store, ACrawlIsStoredWithEveryPageAndThePageIdsInItsSummaries) {
  // The average is (90 + 60 + 30) / 3 = 60. The second page was asked for at /old and read from
  // /new, which tells the two addresses apart in the checks below.
  const CrawlRow saved = save(
      4, outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90),
                                        page("https://a.example/old", "https://a.example/new", 60),
                                        page("https://a.example/c", "https://a.example/c", 30)}));
  EXPECT_GT(saved.id, 0);
  EXPECT_EQ(saved.project_id, 4);
  EXPECT_EQ(saved.seed_url, "https://a.example/");
  EXPECT_EQ(saved.pages, 3);
  EXPECT_EQ(saved.avg_score, 60);
  EXPECT_EQ(saved.created_at.size(), 19u) << saved.created_at;  // "YYYY-MM-DD HH:MM:SS"

  // One page row per report, in order, under the address the page was read from; their ids
  // stand in the summaries of the answer and of the stored payload alike.
  auto pages =
      run(db->pool().fetch_all("SELECT id, crawl_id, url, score, payload FROM crawl_pages ORDER "
                               "BY id"));
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 3u);
  ASSERT_EQ(saved.report.pages.size(), 3u);
  const char* urls[] = {"https://a.example/", "https://a.example/new", "https://a.example/c"};
  // Row i, summary i and urls[i] must be the same page: outcome() makes the summaries in page
  // order, and ORDER BY id gives the rows in the order they were inserted.
  for (std::size_t i = 0; i < 3; ++i) {
    const tavro_db::Row& r = (*pages)[i];
    // outcome() sets no ids, so this one was filled in by save_crawl from the inserted row.
    EXPECT_EQ(saved.report.pages[i].id, r.integer("id").value());
    EXPECT_EQ(r.integer("crawl_id").value(), saved.id);
    EXPECT_EQ(r.text("url").value(), urls[i]);
    EXPECT_EQ(r.integer("score").value(), saved.report.pages[i].score);
    EXPECT_EQ(answer<PageReport>("get_crawl_page", args(saved.report.pages[i].id)),
              PageReport::from_json(r.text("payload").value()).value());
  }
  // The row's url column holds the address the page was read from; the address it was asked for
  // survives only in the payload.
  EXPECT_EQ(answer<PageReport>("get_crawl_page", args(saved.report.pages[1].id)).url,
            "https://a.example/old");

  // What the database holds is what the page got.
  EXPECT_EQ(answer<CrawlRow>("get_crawl", args(saved.id)), saved);
  // The list entry is compared whole, including the creation time, so it must match the answer
  // that saving gave.
  EXPECT_EQ(answer<std::vector<CrawlMeta>>("list_crawls", args(std::int64_t{4})),
            (std::vector<CrawlMeta>{{saved.id, 4, "https://a.example/", 3, 60, saved.created_at}}));
}

// A page's depth goes into its page row; a summary without one leaves the column NULL.
TEST_F(Store, EachPageRowKeepsItsSummarysDepth) {
  CrawlOutcome crawl =
      outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90),
                                     page("https://a.example/b", "https://a.example/b", 60),
                                     page("https://a.example/c", "https://a.example/c", 30)});
  // Depth 0 is a real value and must not be stored as a missing one. The third summary is left
  // without a depth.
  crawl.report.pages[0].depth = 0;
  crawl.report.pages[1].depth = 2;
  const CrawlRow saved = save(4, std::move(crawl));
  // COALESCE turns NULL into -1, which no page here has as its depth, so a missing depth cannot be
  // mistaken for 0.
  auto rows =
      run(db->pool().fetch_all("SELECT COALESCE(depth, -1) AS depth FROM crawl_pages ORDER BY id"));
  ASSERT_TRUE(rows);
  std::vector<std::int64_t> depths;
  for (const tavro_db::Row& r : *rows) depths.push_back(r.integer("depth").value());
  EXPECT_EQ(depths, (std::vector<std::int64_t>{0, 2, -1}));
  // The depth is also kept in the crawl's payload, where the missing one must come back empty and
  // not as a number.
  const CrawlRow back = answer<CrawlRow>("get_crawl", args(saved.id));
  EXPECT_EQ(back.report.pages.at(1).depth, 2);
  EXPECT_EQ(back.report.pages.at(2).depth, std::nullopt);
}

TEST_F(Store, ACancelledCrawlIsStoredMarkedCancelled) {
  CrawlOutcome crawl =
      outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 80)});
  // This flag travels in the report and is the one that gets stored; save() drops the one set on
  // the next line.
  crawl.report.cancelled = true;
  crawl.cancelled = true;
  const CrawlRow saved = save(0, std::move(crawl));
  const CrawlRow read = answer<CrawlRow>("get_crawl", args(saved.id));
  EXPECT_TRUE(read.report.cancelled);
  EXPECT_EQ(read.pages, 1);
  EXPECT_EQ(answer<std::vector<CrawlMeta>>("list_crawls", args(std::int64_t{0})).size(), 1u);
}

TEST_F(Store, AFailingPageInsertLeavesNoTraceOfTheCrawl) {
  // The second page is refused by the database; the rows written before it must go too.
  exec(
      "CREATE TRIGGER refuse_page BEFORE INSERT ON crawl_pages WHEN NEW.url = "
      "'https://a.example/refused' BEGIN SELECT RAISE(ABORT, 'page refused'); END;");
  // The refused page stands in the middle, so the crawl row and the first page are already written
  // when the insert fails. An undo that covered only the failing statement would leave those two
  // behind.
  CrawlOutcome crawl = outcome("https://a.example/",
                               {page("https://a.example/", "https://a.example/", 90),
                                page("https://a.example/refused", "https://a.example/refused", 50),
                                page("https://a.example/c", "https://a.example/c", 40)});
  auto saved = run(save_crawl(*db, 1, std::move(crawl.report), std::move(crawl.pages)));
  ASSERT_FALSE(saved);
  // The trigger's message is searched for, not compared, because the database layer may put its
  // own words around it.
  EXPECT_NE(saved.error().find("page refused"), std::string::npos) << saved.error();
  EXPECT_EQ(rows("crawls"), 0);
  EXPECT_EQ(rows("crawl_pages"), 0);

  // The connection the failure happened on is clean: the next crawl stores normally.
  exec("DROP TRIGGER refuse_page");
  // A transaction left open by the failure would show up here, as a failed save or as wrong row
  // counts.
  const CrawlRow next = save(
      1, outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90)}));
  EXPECT_EQ(rows("crawls"), 1);
  EXPECT_EQ(rows("crawl_pages"), 1);
  EXPECT_EQ(answer<CrawlRow>("get_crawl", args(next.id)), next);
}

TEST_F(Store, AFailingPayloadUpdateLeavesNoTraceOfTheCrawl) {
  // The page ids that the payload carries exist only after the page inserts, so the payload is
  // written by a later UPDATE. Refusing that step makes the save fail when the crawl and all its
  // pages are already in the tables.
  exec(
      "CREATE TRIGGER refuse_payload BEFORE UPDATE OF payload ON crawls BEGIN SELECT "
      "RAISE(ABORT, 'payload refused'); END;");
  CrawlOutcome crawl =
      outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90)});
  auto saved = run(save_crawl(*db, 1, std::move(crawl.report), std::move(crawl.pages)));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("payload refused"), std::string::npos) << saved.error();
  EXPECT_EQ(rows("crawls"), 0);
  EXPECT_EQ(rows("crawl_pages"), 0);
}

TEST_F(Store, TheListShowsTheHundredNewestOfOneProjectOnly) {
  // More rows than the list returns, so the cut at 100 is visible. If ids start at 1, these are 1
  // to 150, the row of project 0 is 151, and the list runs from 150 down to 51.
  for (int i = 0; i < 150; ++i) store_row(7, "{}");
  const std::int64_t other = store_row(0, "{}");
  const auto listed = answer<std::vector<CrawlMeta>>("list_crawls", args(std::int64_t{7}));
  ASSERT_EQ(listed.size(), 100u);
  for (std::size_t i = 1; i < listed.size(); ++i) EXPECT_GT(listed[i - 1].id, listed[i].id);
  // The other project's row was inserted last, so the newest row of project 7 has the id just
  // before it. A list that ignored the project would start with `other`.
  EXPECT_EQ(listed.front().id, other - 1);
  EXPECT_EQ(listed.front().project_id, 7);

  const auto none = answer<std::vector<CrawlMeta>>("list_crawls", args(std::int64_t{0}));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none.front().id, other);
  EXPECT_TRUE(answer<std::vector<CrawlMeta>>("list_crawls", args(std::int64_t{99})).empty());
  // 0x90 is an empty MessagePack array: a project without crawls gets an empty list, not nil and
  // not an error.
  EXPECT_EQ(*call("list_crawls", args(std::int64_t{99})), tavro::Bytes{0x90});
}

TEST_F(Store, ACrawlsOriginIsItsProjectAndSeedAndNothingForAMissingId) {
  const std::int64_t id = store_row(7, "{}");
  auto origin = run(crawl_origin(*db, id));
  ASSERT_TRUE(origin) << origin.error().display();
  ASSERT_TRUE(origin->has_value());
  EXPECT_EQ((*origin)->project_id, 7);
  EXPECT_EQ((*origin)->seed_url, "https://a.example/");

  // The row just stored has the highest id, so the next one is free. Success and presence are
  // separate: a missing crawl is a successful query with an empty optional, and the error side is
  // left for database failures.
  auto missing = run(crawl_origin(*db, id + 1));
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(Store, UnreadableStoredCrawlsAndMissingIdsFailWithTheReadersText) {
  // A report that reads correctly, so the cases that append to it differ only in what follows the
  // closing brace.
  const std::string report = tavro::codec::json::to_string(
      outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90)}).report);
  struct Case {
    std::string payload;
    std::string message;  // empty: the crawl reads
  };
  // Whitespace after the JSON is accepted, anything else is not. In the third case the space is at
  // column size + 1 and the x at size + 2, which is the column reported. An empty payload fails at
  // column 0, before any character is read.
  const Case cases[] = {
      {"{}", "missing field `seed` at line 1 column 2"},
      {report + " \t\r\n", ""},
      {report + " x", "trailing characters at line 1 column " + std::to_string(report.size() + 2)},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    const std::int64_t id = store_row(2, c.payload);
    auto got = call("get_crawl", args(id));
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.payload;
      continue;
    }
    ASSERT_FALSE(got) << c.payload;
    // The arguments decoded, so the error must come from the command's body and not carry the
    // Decode variant.
    EXPECT_EQ(got.error().variant(), tavro::Error::Variant::Command);
    EXPECT_EQ(got.error().display(), c.message);
  }
  // The list reads no payload: every one of these crawls is listed.
  EXPECT_EQ(answer<std::vector<CrawlMeta>>("list_crawls", args(std::int64_t{2})).size(), 4u);

  // No row has id 0, so both commands must report the missing row in the database layer's own
  // words.
  for (const char* command : {"get_crawl", "get_crawl_page"}) {
    auto got = call(command, args(std::int64_t{0}));
    ASSERT_FALSE(got) << command;
    EXPECT_EQ(got.error().display(), tavro_db::kRowNotFound) << command;
  }
}

TEST_F(Store, APageWhosePayloadDoesNotReadOpensAsTheFailedReportOfItsAddress) {
  const std::int64_t crawl_id = store_row(1, "{}");
  // Three ways to be unreadable: valid JSON without the needed fields, text that is not JSON, and
  // a field of the wrong type.
  for (const char* payload : {"{}", "not json", "{\"url\":1}"}) {
    const std::int64_t id = store_page(crawl_id, "https://a.example/p", payload);
    // Unlike get_crawl, which fails on a bad payload, this command still answers. Both addresses
    // come from the row's url column, and the error text stays empty.
    const PageReport got = answer<PageReport>("get_crawl_page", args(id));
    EXPECT_EQ(got.url, "https://a.example/p") << payload;
    EXPECT_EQ(got.final_url, "https://a.example/p");
    EXPECT_EQ(got.grade, tavro_mox::records::Grade::F);
    EXPECT_EQ(got.recipe, "audit");
    EXPECT_TRUE(got.checks.empty());
    EXPECT_TRUE(got.error.empty());
  }
}

TEST_F(Store, DeletingACrawlTakesItsPagesAndLeavesItsLinkPlans) {
  const CrawlRow kept = save(
      1, outcome("https://b.example/", {page("https://b.example/", "https://b.example/", 70)}));
  const CrawlRow gone = save(
      1, outcome("https://a.example/", {page("https://a.example/", "https://a.example/", 90),
                                        page("https://a.example/b", "https://a.example/b", 80)}));
  // A link plan that points at the crawl about to be deleted. It must outlive the crawl, so a
  // cascade reaching this table would break the count below.
  exec("INSERT INTO link_plans (project_id, crawl_id) VALUES (1, " + std::to_string(gone.id) + ")");

  // An id that names no crawl answers nil and changes nothing.
  EXPECT_EQ(*call("delete_crawl", args(gone.id + 100)), tavro::Bytes{0xc0});
  // Two crawls with 1 + 2 pages. Both deletions answer nil, so only these counts tell a real
  // deletion from one that found nothing.
  EXPECT_EQ(rows("crawls"), 2);
  EXPECT_EQ(rows("crawl_pages"), 3);

  EXPECT_EQ(*call("delete_crawl", args(gone.id)), tavro::Bytes{0xc0});
  EXPECT_EQ(rows("crawls"), 1);
  EXPECT_EQ(rows("crawl_pages"), 1);
  EXPECT_EQ(rows("link_plans"), 1);
  auto crawl = call("get_crawl", args(gone.id));
  ASSERT_FALSE(crawl);
  EXPECT_EQ(crawl.error().display(), tavro_db::kRowNotFound);
  // The page ids come from the answer given when the crawl was saved, so each deleted page is
  // asked for by the id a caller would still hold.
  for (const records::PageSummary& s : gone.report.pages) {
    auto got = call("get_crawl_page", args(s.id));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), tavro_db::kRowNotFound);
  }
  EXPECT_EQ(answer<CrawlRow>("get_crawl", args(kept.id)), kept);
}

TEST_F(Store, TheRowReaderRefusesANullAndAMissingColumn) {
  // One good row, so that front() exists for every query below.
  store_row(5, "{}");
  // Each query spoils one column of that row: seed_url is NULL, avg_score is left out, and pages
  // is text where a number is needed.
  for (const char* sql :
       {"SELECT id, project_id, NULL AS seed_url, pages, avg_score, created_at FROM crawls",
        "SELECT id, project_id, seed_url, pages, created_at FROM crawls",
        "SELECT id, project_id, seed_url, 'many' AS pages, avg_score, created_at FROM crawls"}) {
    auto rows = run(db->pool().fetch_all(sql));
    ASSERT_TRUE(rows) << sql;
    // The reader must report the problem in its result; filling in a default would put a made-up
    // entry in the crawl list.
    EXPECT_FALSE(meta_from_row(rows->front())) << sql;
  }
}

}  // namespace
}  // namespace tavro_mox::crawl
