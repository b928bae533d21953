/*
 * Keeps crawls in the database: a crawl row with the site report as JSON, and one row per page
 * with that page's full report. save_crawl and delete_crawl each run in one transaction, so a
 * failure at any statement undoes the earlier ones through abandon. Saving has a fixed order,
 * because the page rows need the crawl's id and the stored site report needs the ids of the page
 * rows. The reading functions go straight to the pool and rebuild the records from columns and
 * JSON. They differ in how they treat a damaged payload: get_crawl fails, get_crawl_page
 * substitutes a failed report, and crawl_pages leaves the page out.
 */
#include "crawl/store.hpp"

#include <utility>

#include "audit/driver.hpp"
#include "records/failure.hpp"
#include "tavro/codec/json.hpp"

namespace tavro_mox::crawl {

namespace {

using Failure = std::unexpected<std::string>;

// The first row a statement of `tx` returns; the row-not-found error when it returns none.
tavro::rt::Task<tavro_db::Result<tavro_db::Row>> fetch_one(const tavro_db::Transaction& tx,
                                                           std::string_view sql,
                                                           tavro_db::Params params) {
  std::string text(sql);
  auto rows = co_await tx.fetch_all(std::move(text), std::move(params));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // An insert that hands back no row has to count as a failure, since the callers read the new id
  // from it and front() on an empty result is undefined.
  if (rows->empty()) {
    co_return tavro_db::sql_error(tavro_db::SqlError::Kind::RowNotFound,
                                  std::string(tavro_db::kRowNotFound));
  }
  co_return std::move(rows->front());
}

// Undoes what `tx` wrote and answers the text of the failure that made it necessary.
tavro::rt::Task<std::string> abandon(const tavro_db::Transaction& tx, const tavro_db::Error& why) {
  // The text is taken before the roll-back, so the caller learns of the original failure whatever
  // the roll-back answers.
  std::string message = why.display();
  // A failed roll-back changes nothing for the caller: the transaction is dropped uncommitted,
  // and the pool rolls it back before the connection is used again.
  (void)co_await tx.rollback();
  co_return message;
}

// The rows of one crawl inside `tx`: the crawl row, its pages, its payload. Fills `out` and
// the summaries' ids as it goes.
tavro::rt::Task<tavro_db::Result<void>> write_crawl(const tavro_db::Transaction& tx,
                                                    std::int64_t project_id,
                                                    const std::vector<records::PageReport>& pages,
                                                    records::CrawlRow& out) {
  // A reference into out, so the page ids set below end up both in the stored JSON and in the row
  // that save_crawl returns.
  records::SiteReport& report = out.report;
  // Parameters are named before each await (the co_await rule of tavro/rt/blocking.hpp).
  tavro_db::Params row{project_id, report.seed, report.pages_crawled, report.avg_score};
  // The crawl goes in first because its generated id is a parameter of each page insert and of the
  // payload update.
  auto crawl = co_await fetch_one(tx, kInsertCrawl, std::move(row));
  if (!crawl) co_return std::unexpected(std::move(crawl.error()));
  auto id = crawl->integer("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto created_at = crawl->text("created_at");
  if (!created_at) co_return std::unexpected(std::move(created_at.error()));
  out.id = *id;
  out.created_at = std::move(*created_at);

  // One statement per page, each awaited before the next, each carrying its full report.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const records::PageReport& page = pages[i];
    tavro_db::Value depth = tavro_db::Null{};
    // The depth comes from the summary at the same index, which requires pages and report.pages to
    // be in the same order. A page without a depth is stored as null, so it stays distinct from
    // depth 0.
    if (i < report.pages.size() && report.pages[i].depth) depth = *report.pages[i].depth;
    tavro_db::Params values{out.id, page.final_url, static_cast<std::int64_t>(page.score),
                            page.to_json(), std::move(depth)};
    auto stored = co_await fetch_one(tx, kInsertPage, std::move(values));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (i < report.pages.size()) {
      auto page_id = stored->integer("id");
      // An id that cannot be read leaves 0 in the summary instead of failing the save, as the page
      // itself has been stored by then.
      report.pages[i].id = page_id ? *page_id : 0;
    }
  }

  std::string sql(kUpdatePayload);
  // Serialising has to wait until the loop has filled in the page ids; done any earlier, the
  // stored summaries would still carry the id 0 that assemble_report gave them.
  tavro_db::Params payload{tavro::codec::json::to_string(report), out.id};
  auto updated = co_await tx.execute(std::move(sql), std::move(payload));
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return tavro_db::Result<void>{};
}

}  // namespace

// Shared by list_crawls and get_crawl, so both of their statements have to return the six columns
// named here. The first column that cannot be read ends the conversion with its error.
tavro_db::Result<records::CrawlMeta> meta_from_row(const tavro_db::Row& row) {
  using M = records::CrawlMeta;
  records::CrawlMeta meta;
  // Member pointers tie each column to its field. Integer and text columns need separate loops
  // because the elements of a braced list must all have the same type.
  for (auto [column, field] :
       {std::pair{"id", &M::id}, std::pair{"project_id", &M::project_id},
        std::pair{"pages", &M::pages}, std::pair{"avg_score", &M::avg_score}}) {
    auto value = row.integer(column);
    if (!value) return std::unexpected(std::move(value.error()));
    meta.*field = *value;
  }
  for (auto [column, field] :
       {std::pair{"seed_url", &M::seed_url}, std::pair{"created_at", &M::created_at}}) {
    auto value = row.text(column);
    if (!value) return std::unexpected(std::move(value.error()));
    meta.*field = std::move(*value);
  }
  return meta;
}

// Returns the complete stored row, with the ids and creation time the database gave it. Both
// report and pages are taken by value, so they live in the coroutine's frame across the awaits.
tavro::rt::Task<std::expected<records::CrawlRow, std::string>> save_crawl(
    tavro_db::Database db, std::int64_t project_id, records::SiteReport report,
    std::vector<records::PageReport> pages) {
  records::CrawlRow out;
  out.project_id = project_id;
  // These fields are copied out of report before it is moved into out below; after the move its
  // seed could no longer be relied on.
  out.seed_url = report.seed;
  out.pages = report.pages_crawled;
  out.avg_score = report.avg_score;
  out.report = std::move(report);

  auto begun = co_await db.pool().begin();
  if (!begun) co_return records::failure_text(begun);
  const tavro_db::Transaction tx = std::move(*begun);
  auto written = co_await write_crawl(tx, project_id, pages, out);
  // On failure only the message leaves: out, perhaps already holding ids of rows that are being
  // rolled back, is discarded.
  if (!written) co_return Failure(co_await abandon(tx, written.error()));
  auto committed = co_await tx.commit();
  // A failed commit is reported without going through abandon, and no row is returned, so a caller
  // sees ids only once the commit has succeeded.
  if (!committed) co_return records::failure_text(committed);
  co_return out;
}

// Reads only the columns of meta_from_row and parses no stored report, so the cost of a listing
// does not grow with JSON decoding.
tavro::rt::Task<std::expected<std::vector<records::CrawlMeta>, std::string>> list_crawls(
    tavro_db::Database db, std::int64_t project_id) {
  std::string sql(kListCrawls);
  tavro_db::Params params{project_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  co_return records::read_every(*rows, meta_from_row);
}

// Combines the row's own columns with the site report parsed from its payload. write_crawl sets
// the payload in the same transaction as the insert, so a crawl saved that way is never committed
// without one.
tavro::rt::Task<std::expected<records::CrawlRow, std::string>> get_crawl(tavro_db::Database db,
                                                                         std::int64_t id) {
  std::string sql(kGetCrawl);
  tavro_db::Params params{id};
  auto row = co_await db.pool().fetch_one(std::move(sql), std::move(params));
  if (!row) co_return records::failure_text(row);
  auto meta = meta_from_row(*row);
  if (!meta) co_return records::failure_text(meta);
  auto payload = row->text("payload");
  if (!payload) co_return records::failure_text(payload);
  auto report = tavro::codec::json::read<records::SiteReport>(*payload);
  if (!report) co_return records::failure_text(report);
  co_return records::CrawlRow{meta->id,          meta->project_id, std::move(meta->seed_url),
                              meta->pages,       meta->avg_score,  std::move(meta->created_at),
                              std::move(*report)};
}

tavro::rt::Task<std::expected<records::PageReport, std::string>> get_crawl_page(
    tavro_db::Database db, std::int64_t page_id) {
  std::string sql(kGetCrawlPage);
  tavro_db::Params params{page_id};
  auto row = co_await db.pool().fetch_one(std::move(sql), std::move(params));
  if (!row) co_return records::failure_text(row);
  auto payload = row->text("payload");
  // A payload column that cannot be read is not reported as an error of its own; the parser gets
  // an empty text in its place.
  auto report = records::PageReport::from_json(payload ? *payload : std::string());
  if (report) co_return std::move(*report);
  // A payload that no longer reads still opens, as the failed report of the row's address; the
  // parse error itself is not shown.
  auto url = row->text("url");
  co_return audit::failed_report(url ? std::move(*url) : std::string());
}

// Separates three outcomes: a database error, no such crawl (an empty optional) and the origin
// itself. Unlike its neighbours it passes on the database error rather than a text, so a caller
// can still inspect it.
tavro::rt::Task<tavro_db::Result<std::optional<CrawlOrigin>>> crawl_origin(tavro_db::Database db,
                                                                           std::int64_t id) {
  std::string sql(kCrawlOrigin);
  tavro_db::Params params{id};
  // Fetching all rows makes a missing crawl an empty list, which can be told from a failed query
  // without looking into the error.
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  if (rows->empty()) co_return std::nullopt;
  const tavro_db::Row& row = rows->front();
  auto project_id = row.integer("project_id");
  if (!project_id) co_return std::unexpected(std::move(project_id.error()));
  auto seed_url = row.text("seed_url");
  if (!seed_url) co_return std::unexpected(std::move(seed_url.error()));
  co_return CrawlOrigin{*project_id, std::move(*seed_url)};
}

// The number of deleted rows is not looked at, so an id that matches nothing still ends in a
// commit and counts as success.
tavro::rt::Task<std::expected<void, std::string>> delete_crawl(tavro_db::Database db,
                                                               std::int64_t id) {
  auto begun = co_await db.pool().begin();
  if (!begun) co_return records::failure_text(begun);
  const tavro_db::Transaction tx = std::move(*begun);
  // The pages first, then the crawl: a crawl row never outlives only some of its pages.
  static constexpr std::string_view kDeleteStatements[] = {kDeletePages, kDeleteCrawl};
  for (const std::string_view statement : kDeleteStatements) {
    std::string sql(statement);
    // Each pass builds its own parameters because the call consumes them; both statements take the
    // crawl's id as their single parameter.
    tavro_db::Params params{id};
    auto done = co_await tx.execute(std::move(sql), std::move(params));
    if (!done) co_return Failure(co_await abandon(tx, done.error()));
  }
  auto committed = co_await tx.commit();
  if (!committed) co_return records::failure_text(committed);
  co_return std::expected<void, std::string>{};
}

// One unreadable page does not block the others: of 10 rows with one damaged payload, 9 pages come
// back. The result may therefore be shorter than the crawl's page count, and its positions must
// not be matched against the summaries of the site report.
tavro::rt::Task<std::expected<std::vector<StoredPage>, std::string>> crawl_pages(
    tavro_db::Database db, std::int64_t crawl_id) {
  std::string sql(kCrawlPages);
  tavro_db::Params params{crawl_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  std::vector<StoredPage> pages;
  pages.reserve(rows->size());
  for (const tavro_db::Row& row : *rows) {
    auto report = records::PageReport::from_json(row.text("payload").value_or(std::string()));
    if (!report) continue;
    // Here too an unreadable id becomes 0 while the page is kept, so 0 must not be used to look a
    // page up.
    pages.push_back({row.integer("id").value_or(0), std::move(*report)});
  }
  co_return pages;
}

// The same pages in the same order as crawl_pages, without their ids, and with the same gaps where
// a payload could not be read.
tavro::rt::Task<std::expected<std::vector<records::PageReport>, std::string>> crawl_page_reports(
    tavro_db::Database db, std::int64_t crawl_id) {
  auto pages = co_await crawl_pages(std::move(db), crawl_id);
  if (!pages) co_return std::unexpected(std::move(pages.error()));
  std::vector<records::PageReport> reports;
  reports.reserve(pages->size());
  for (StoredPage& page : *pages) reports.push_back(std::move(page.report));
  co_return reports;
}

}  // namespace tavro_mox::crawl
