/*
 * Turns stored report rows into per-URL score series and into a before/after difference of two
 * reports. The coroutines fetch and decode rows, stopping at the first failure, then pass plain
 * values to functions that touch no database. The series depend on rows arriving in ascending id
 * order, which `kTrendRows` supplies: the first row of a URL fixes its starting score and the last
 * one its latest state.
 */
#include "reports/trends.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "records/failure.hpp"

namespace tavro_mox::reports {

namespace {

using records::Status;

// Any word other than these two, "info" included, is no problem, but it is not a pass either, so
// `compare` tests for pass separately.
bool is_problem(const records::CheckStatus& status) {
  return status == Status::warn || status == Status::fail;
}

records::CheckRef ref_of(const records::Check& check) {
  return {check.id, check.label, check.category, check.status};
}

// One compared report: its payload read, its time as stored (empty when unreadable).
struct Compared {
  records::PageReport report;
  std::string created_at;
};

// A missing row or a payload that does not parse fails the whole comparison, with no substitute
// report. An unreadable time only leaves `created_at` empty, as it is merely shown beside the
// score.
tavro::rt::Task<std::expected<Compared, std::string>> load_compared(tavro_db::Database db,
                                                                    std::int64_t id) {
  std::string sql(kComparedReport);
  tavro_db::Params params{id};
  auto row = co_await db.pool().fetch_one(std::move(sql), std::move(params));
  if (!row) co_return records::failure_text(row);
  auto report = records::PageReport::from_json(row->text("payload").value_or(std::string()));
  if (!report) co_return records::failure_text(report);
  co_return Compared{std::move(*report), row->text("created_at").value_or(std::string())};
}

}  // namespace

tavro_db::Result<ScoreRow> read_score_row(const tavro_db::Row& row) {
  ScoreRow out;
  auto id = row.integer("id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto url = row.text("url");
  if (!url) return std::unexpected(std::move(url.error()));
  auto score = row.integer("score");
  if (!score) return std::unexpected(std::move(score.error()));
  auto created_at = row.text("created_at");
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  out.id = *id;
  out.url = std::move(*url);
  out.score = *score;
  out.created_at = std::move(*created_at);
  return out;
}

std::vector<records::UrlTrend> group_by_url(const std::vector<ScoreRow>& rows) {
  std::vector<records::UrlTrend> trends;  // in the order of each URL's first row
  std::unordered_map<std::string, std::size_t> index;
  for (const ScoreRow& row : rows) {
    // `trends.size()` is the position the new series will take if the URL is new; for a known URL
    // the stored position stays. Positions are kept instead of pointers because growing `trends`
    // may move its elements.
    auto [at, fresh] = index.try_emplace(row.url, trends.size());
    if (fresh) {
      records::UrlTrend trend;
      trend.url = row.url;
      trend.first_score = row.score;
      trends.push_back(std::move(trend));
    }
    records::UrlTrend& trend = trends[at->second];
    trend.runs += 1;
    // Overwritten by every row, so the last row wins. Scores 60, 75, 70 for one URL end with first
    // 60, latest 70 and delta 10.
    trend.latest_score = row.score;
    trend.scores.push_back(static_cast<std::int32_t>(row.score));
    trend.last_report_id = row.id;
    trend.last_created_at = row.created_at;
    trend.delta = trend.latest_score - trend.first_score;
  }
  return trends;
}

std::vector<records::UrlTrend> trends_of(const std::vector<ScoreRow>& rows) {
  std::vector<records::UrlTrend> trends = group_by_url(rows);
  // Grouping leaves URLs by first appearance; this reorders them by newest report. With ids 1 and
  // 4 for one URL and 2 and 3 for another, the first leads, since 4 > 3.
  std::stable_sort(trends.begin(), trends.end(),
                   [](const records::UrlTrend& a, const records::UrlTrend& b) {
                     return a.last_report_id > b.last_report_id;
                   });
  return trends;
}

tavro::rt::Task<std::expected<std::vector<records::UrlTrend>, std::string>> url_trends(
    tavro_db::Database db, std::int64_t project_id) {
  std::string sql(kTrendRows);
  tavro_db::Params params{project_id};
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  std::vector<ScoreRow> read;
  read.reserve(rows->size());
  for (const tavro_db::Row& row : *rows) {
    auto one = read_score_row(row);
    // One unreadable row fails the whole call, so a series is never returned with a gap.
    if (!one) co_return records::failure_text(one);
    read.push_back(std::move(*one));
  }
  co_return trends_of(read);
}

records::Comparison compare(const records::PageReport& a, const records::PageReport& b,
                            std::string created_a, std::string created_b) {
  // The map points into `a.checks` and copies no status, so `a` must stay unchanged while it is in
  // use.
  std::unordered_map<std::string_view, const records::CheckStatus*> before;
  // Assignment through `[]` replaces an earlier entry, which is why the later of two checks with
  // the same id counts.
  for (const records::Check& check : a.checks) before[check.id.word()] = &check.status;

  records::Comparison out;
  out.url = b.final_url;
  out.score_a = a.score;
  out.score_b = b.score;
  // Positive when B scores higher: 60 in A and 75 in B give 15.
  out.delta = out.score_b - out.score_a;
  out.created_a = std::move(created_a);
  out.created_b = std::move(created_b);
  for (const records::Check& check : b.checks) {
    const auto found = before.find(check.id.word());
    // A check new in B has no earlier status to judge against; one found only in A is never
    // reached by this loop.
    if (found == before.end()) continue;
    const records::CheckStatus& was = *found->second;
    // "warn" to "pass" lands here and "pass" to "fail" in the branch below; "fail" to "warn"
    // matches neither, though it may still change the score.
    if (is_problem(was) && check.status == Status::pass) {
      out.fixed.push_back(ref_of(check));
    } else if (was == Status::pass && is_problem(check.status)) {
      out.regressed.push_back(ref_of(check));
    }
  }
  return out;
}

tavro::rt::Task<std::expected<records::Comparison, std::string>> compare_reports(
    tavro_db::Database db, std::int64_t a_id, std::int64_t b_id) {
  // The reports are read one after the other, so `db` is copied for the first read and moved into
  // the second. When both ids are bad, A's error is the one returned. The ids are taken as given:
  // swapping them swaps fixed with regressed and flips the delta's sign.
  auto a = co_await load_compared(db, a_id);
  if (!a) co_return std::unexpected(std::move(a.error()));
  auto b = co_await load_compared(std::move(db), b_id);
  if (!b) co_return std::unexpected(std::move(b.error()));
  co_return compare(a->report, b->report, std::move(a->created_at), std::move(b->created_at));
}

}  // namespace tavro_mox::reports
