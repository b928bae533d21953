// The stored probes as the history commands give them: one page's or one project's rows with
// the site matching recomputed, deleting one, and the verdicts of each page and engine over time.

#include "visibility/history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_fixture.hpp"

namespace tavro_mox::visibility {
namespace {

using records::CitationRow;
using records::CitationSummary;
using Texts = std::vector<std::string>;

class History : public ProbeTest {
 protected:
  // Rows go straight into the table, so a test can store damaged JSON or an error next to a
  // citation. The seen pages are the same for each row: one address on the user's site.
  void stored(std::int64_t project, const std::string& url, const std::string& query,
              const std::string& engine, int cited, int position, const std::string& cited_urls,
              const std::string& error = "", int mentioned = 0, const std::string& judgment = "") {
    auto done = run(db->pool().execute(
        "INSERT INTO citations (project_id, url, query, engine, cited, position, cited_urls, "
        "seen_urls, error, mentioned, judgment) VALUES (?, ?, ?, ?, ?, ?, ?, "
        "'[\"https://acme.test/seen\"]', ?, ?, ?)",
        {project, url, query, engine, std::int64_t{cited}, std::int64_t{position}, cited_urls,
         error, std::int64_t{mentioned}, judgment}));
    // A failed insert stops the test here, before it could look like a wrong listing.
    if (!done) throw std::runtime_error(done.error().display());
  }
};

TEST_F(History, ListsRowsWithTheMatchingRecomputed) {
  // The cited address has a trailing slash that the row's own address lacks; the matching below
  // has to bridge that.
  stored(3, "https://acme.test/p", "q1", "chatgpt", 1, 2,
         R"(["https://rival.test/","https://acme.test/p/"])", "", 0,
         R"({"model":"jev-latest","coverage":2.0,"fidelity":"faithful"})");
  // Both JSON columns are damaged here, while the plain columns hold a citation at position 4.
  stored(3, "https://acme.test/p", "q2", "claude", 1, 4, "not json", "", 0, "{broken");
  stored(3, "https://acme.test/other", "q3", "gemini", 0, 0, "[]");
  // The same address under another project must stay out of the listing.
  stored(4, "https://acme.test/p", "q4", "chatgpt", 0, 0, "[]");

  const auto page = answer<std::vector<CitationRow>>(
      "list_citations", args(std::int64_t{3}, " https://acme.test/p  "));
  ASSERT_EQ(page.size(), 2U);
  EXPECT_EQ(page[0].query, "q2");  // newest first
  // An unreadable list reads as empty and leaves the row in the listing.
  EXPECT_TRUE(page[0].cited_urls.empty());
  EXPECT_TRUE(page[0].own_cited.empty());
  EXPECT_FALSE(page[0].exact_page);
  EXPECT_TRUE(page[0].cited);  // stored values are not recomputed
  EXPECT_EQ(page[0].position, 4);
  // This follows the stored cited flag, since the row has no readable address to match.
  EXPECT_EQ(page[0].retrieval, records::Retrieval::Cited);
  EXPECT_FALSE(page[0].judgment);
  EXPECT_EQ(page[1].own_cited, Texts{"https://acme.test/p/"});
  // A trailing slash makes no difference when a cited address is compared with the page.
  EXPECT_TRUE(page[1].exact_page);
  EXPECT_EQ(page[1].competitors, Texts{"rival.test"});
  EXPECT_EQ(page[1].own_seen, Texts{"https://acme.test/seen"});
  ASSERT_TRUE(page[1].judgment);
  EXPECT_EQ(page[1].judgment->coverage, 2.0);

  // Choosing rows by page is stricter than the matching: after trimming, the address must equal
  // the stored one, slash included.
  EXPECT_TRUE(answer<std::vector<CitationRow>>("list_citations",
                                               args(std::int64_t{3}, "https://acme.test/p/"))
                  .empty());
  EXPECT_EQ(answer<std::vector<CitationRow>>("list_citations", args(std::int64_t{3}, "")).size(),
            3U);

  const std::int64_t id = page[0].id;
  ASSERT_TRUE(call("delete_citation", args(id)));
  // Deleting an id that does not exist succeeds and removes nothing, so two of the three rows
  // remain.
  ASSERT_TRUE(call("delete_citation", args(std::int64_t{9'999})));  // no such row
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations WHERE project_id = 3"), 2);
}

TEST_F(History, TheProjectListingIsCappedAt200) {
  for (int i = 0; i < 205; ++i)
    stored(5, "https://acme.test/" + std::to_string(i), "q", "chatgpt", 0, 0, "[]");
  const auto all = answer<std::vector<CitationRow>>("list_citations", args(std::int64_t{5}, ""));
  // The cap drops the oldest rows: numbers 204 down to 5 are kept, 4 to 0 are not.
  ASSERT_EQ(all.size(), 200U);
  EXPECT_EQ(all.front().url, "https://acme.test/204");
}

TEST_F(History, TheSummaryKeepsEachPageAndEnginesVerdicts) {
  stored(6, "https://acme.test/p", "old question", "chatgpt", 1, 1, "[]");
  stored(6, "https://acme.test/q", "q", "claude", 0, 0, "[]");
  // The row is marked as cited but has an error, and the error wins in the history.
  stored(6, "https://acme.test/p", "old question", "chatgpt", 1, 2, "[]", "ChatGPT request failed");
  stored(6, "https://acme.test/p", "new question", "chatgpt", 0, 0, "[]", "", 1);
  const auto summary =
      answer<std::vector<CitationSummary>>("citation_summary", args(std::int64_t{6}));
  // The four rows form two groups, by page and engine. The question is not part of the group, so
  // the old and the new one share an entry that shows the newest.
  ASSERT_EQ(summary.size(), 2U);
  EXPECT_EQ(summary[0].url, "https://acme.test/p");
  EXPECT_EQ(summary[0].query, "new question");
  // Newest first: 1 is mentioned but not cited, -1 is the failed probe and 2 is cited. Claude's 0
  // below is neither.
  EXPECT_EQ(summary[0].history, (std::vector<std::int32_t>{1, -1, 2}));
  EXPECT_FALSE(summary[0].cited);
  EXPECT_TRUE(summary[0].mentioned);
  EXPECT_FALSE(summary[0].last_at.empty());
  EXPECT_EQ(summary[1].engine, "claude");
  EXPECT_EQ(summary[1].history, std::vector<std::int32_t>{0});
  // A project without probes gives an empty list, not an error.
  EXPECT_TRUE(
      answer<std::vector<CitationSummary>>("citation_summary", args(std::int64_t{77})).empty());
}

}  // namespace
}  // namespace tavro_mox::visibility
