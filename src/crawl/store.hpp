#pragma once

// The stored crawls: one `crawls` row per crawl holding its site report as JSON, and one
// `crawl_pages` row per analysed page holding that page's full report, so the crawl overview
// travels with slim page summaries and a single page is read only when the user opens it.
//
//   save_crawl (project_id, report, pages) → CrawlRow   the crawl row and every page row
//   list_crawls (project_id)   → CrawlMeta[]  the project's 100 newest, no payloads
//   get_crawl (id)             → CrawlRow     one crawl with its site report read back
//   get_crawl_page (page_id)   → PageReport   one page's full report
//   crawl_origin (id)          → CrawlOrigin? the crawl's project and seed URL, for its callers
//   crawl_pages (crawl_id)     → the readable pages of a crawl, for the features over a crawl
//   delete_crawl (id)          → nothing      its page rows and its row; also for no such id
//
// A crawl is written in one transaction: its row, all its page rows and its final payload
// appear together or not at all, so neither a failing statement nor a crash part-way leaves a
// crawl with some of its pages. Deleting is one transaction for the same reason. Failures are
// the database layer's or the JSON reader's text, unchanged. Every statement binds its values;
// nothing takes a lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/crawl.hpp"
#include "records/page_report.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::crawl {

inline constexpr std::string_view kInsertCrawl =
    "INSERT INTO crawls (project_id, seed_url, pages, avg_score, payload) VALUES (?, ?, ?, ?, "
    "'{}') RETURNING id, created_at";
inline constexpr std::string_view kInsertPage =
    "INSERT INTO crawl_pages (crawl_id, url, score, payload, depth) VALUES (?, ?, ?, ?, ?) "
    "RETURNING id";
inline constexpr std::string_view kUpdatePayload = "UPDATE crawls SET payload = ? WHERE id = ?";
// A project's crawl list is its 100 newest crawls; there is no paging.
inline constexpr std::string_view kListCrawls =
    "SELECT id, project_id, seed_url, pages, avg_score, created_at FROM crawls WHERE project_id "
    "= ? ORDER BY id DESC LIMIT 100";
inline constexpr std::string_view kGetCrawl =
    "SELECT id, project_id, seed_url, pages, avg_score, payload, created_at FROM crawls WHERE id "
    "= ?";
inline constexpr std::string_view kGetCrawlPage =
    "SELECT url, payload FROM crawl_pages WHERE id = ?";
inline constexpr std::string_view kCrawlPages =
    "SELECT id, payload FROM crawl_pages WHERE crawl_id = ? ORDER BY id";
inline constexpr std::string_view kDeletePages = "DELETE FROM crawl_pages WHERE crawl_id = ?";
inline constexpr std::string_view kDeleteCrawl = "DELETE FROM crawls WHERE id = ?";
inline constexpr std::string_view kCrawlOrigin =
    "SELECT project_id, seed_url FROM crawls WHERE id = ?";
// A project's crawls and their pages, as project deletion asks for them (app/projects): the
// pages first, found through the crawls; bound: the project id.
inline constexpr std::string_view kDeleteProjectPages =
    "DELETE FROM crawl_pages WHERE crawl_id IN (SELECT id FROM crawls WHERE project_id = ?)";
inline constexpr std::string_view kDeleteProjectCrawls = "DELETE FROM crawls WHERE project_id = ?";

// Crawls older than 90 days beyond each project's 20 newest, then the pages whose crawl is gone,
// as start-up prunes them (app/startup), in this order.
inline constexpr std::string_view kRetainCrawls =
    "DELETE FROM crawls WHERE id IN (SELECT id FROM (SELECT id, created_at, ROW_NUMBER() OVER "
    "(PARTITION BY project_id ORDER BY id DESC) AS rn FROM crawls) WHERE rn > 20 AND "
    "created_at < datetime('now','-90 days'))";
inline constexpr std::string_view kRetainPages =
    "DELETE FROM crawl_pages WHERE crawl_id NOT IN (SELECT id FROM crawls)";

// One crawl-list row read by column name: `id`, `project_id`, `pages` and `avg_score` as
// integers, `seed_url` and `created_at` as text. A missing column or a value of another type
// (NULL included) is the row-reading error of the database layer.
[[nodiscard]] tavro_db::Result<records::CrawlMeta> meta_from_row(const tavro_db::Row& row);

// Stores a finished (or cancelled) crawl of `project_id` (not checked: 0 is no project): the
// crawl row under the report's `seed`, `pages_crawled` and `avg_score`; one page row per report
// of `pages`, in order, under its `final_url`, score and the matching summary's depth (NULL
// without one); then the site report, each summary's
// `id` set to its page row (`pages[i]` belongs to `report.pages[i]`), as the crawl's payload.
// Any failing statement rolls everything back and fails with its text: nothing is stored.
tavro::rt::Task<std::expected<records::CrawlRow, std::string>> save_crawl(
    tavro_db::Database db, std::int64_t project_id, records::SiteReport report,
    std::vector<records::PageReport> pages);

// One readable page of a stored crawl: its row's id and its report.
struct StoredPage {
  std::int64_t id = 0;
  records::PageReport report;
};

// The pages of crawl `crawl_id` in row order, for the features that work over a whole crawl (the
// link planner, question suggestions, the generated artefacts): a row whose payload does not
// read as a page report is left out without a message, an unreadable id reads as 0. Fails with
// the database layer's text.
tavro::rt::Task<std::expected<std::vector<StoredPage>, std::string>> crawl_pages(
    tavro_db::Database db, std::int64_t crawl_id);
// The same pages' reports alone.
tavro::rt::Task<std::expected<std::vector<records::PageReport>, std::string>> crawl_page_reports(
    tavro_db::Database db, std::int64_t crawl_id);

tavro::rt::Task<std::expected<std::vector<records::CrawlMeta>, std::string>> list_crawls(
    tavro_db::Database db, std::int64_t project_id);

// An id with no row fails with the row-not-found text; a payload that does not read as a site
// report fails with the JSON reader's text and its place ("… at line L column C").
tavro::rt::Task<std::expected<records::CrawlRow, std::string>> get_crawl(tavro_db::Database db,
                                                                         std::int64_t id);

// A payload that does not read as a page report (or cannot be read at all) answers the failed
// report of the row's address (grade "F", recipe "audit", no checks, no error text). An id with
// no row (0 is the id of a summary never stored) fails with the row-not-found text.
tavro::rt::Task<std::expected<records::PageReport, std::string>> get_crawl_page(
    tavro_db::Database db, std::int64_t page_id);

// Where a crawl came from: its project and the address it started at.
struct CrawlOrigin {
  std::int64_t project_id = 0;
  std::string seed_url;
};

// The project and seed URL of crawl `id`; nothing when there is no such crawl. Fails with the
// database layer's error, a column that cannot be read included; each caller words both cases.
tavro::rt::Task<tavro_db::Result<std::optional<CrawlOrigin>>> crawl_origin(tavro_db::Database db,
                                                                           std::int64_t id);

// The numbers of deleted rows are not looked at: an id that names no crawl succeeds. Rows of
// other tables that refer to the crawl (its link plans) stay.
tavro::rt::Task<std::expected<void, std::string>> delete_crawl(tavro_db::Database db,
                                                               std::int64_t id);

}  // namespace tavro_mox::crawl
