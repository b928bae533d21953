/*
 * Works out how often the replies of AI engines cite a project's own site compared with other
 * hosts. share_of_voice finds the site's host and then takes one of two routes: counted sums
 * stored daily figures when the replies could be indexed, and otherwise voice_rows loads the
 * replies and share_of_voice_inner counts them. Both routes fill the same VoiceCounts, and
 * share_of_voice_from alone turns those into shares, rankings and weeks. A counting rule changed
 * on one route must therefore be changed on the other. Days are whole numbers counted from
 * 1970-01-01.
 */
#include "visibility/voice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "jev/judgment.hpp"
#include "projects/store.hpp"
#include "tavro/text.hpp"
#include "visibility/history.hpp"
#include "visibility/matching.hpp"
#include "visibility/voice_index.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::visibility {

namespace {

// Day 0 gives 1970-01-01 and day 19723 gives 2024-01-01. The zero padding makes text order agree
// with date order, which the text bound in voice_rows relies on.
std::string iso_day(std::int64_t day) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// Uses find because operator[] would need a mutable map and would add an entry for each host asked
// about.
std::int32_t count_of(const std::map<std::string, std::int32_t>& tally, const std::string& host) {
  const auto it = tally.find(host);
  return it == tally.end() ? 0 : it->second;
}

// The distinct cited hosts of every row, each address parsed once.
class HostsOfRows {
 public:
  explicit HostsOfRows(const std::vector<VoiceRow>& rows) {
    // The keys are views into the strings of `rows`, which outlive this constructor. An address
    // without a host is remembered as an empty optional, so it is not parsed again either.
    std::unordered_map<std::string_view, std::optional<std::string>> parsed;
    hosts_.reserve(rows.size());
    for (const VoiceRow& row : rows) {
      std::vector<std::string> hosts;
      std::unordered_set<std::string_view> listed;
      for (const std::string& url : row.cited_urls) {
        auto [it, fresh] = parsed.try_emplace(url);
        if (fresh) it->second = url_host(url);
        const std::optional<std::string>& host = it->second;
        // The views name the parsed hosts, which stay put while `parsed` lives.
        if (host && listed.insert(*host).second) hosts.push_back(*host);
      }
      // Pushed even when empty, so that position i here always belongs to row i of the input.
      hosts_.push_back(std::move(hosts));
    }
  }

  [[nodiscard]] bool cites(std::size_t row, std::string_view host) const {
    const auto& hosts = hosts_[row];
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
  }

  // Takes row positions, not rows. As a row lists each host once, the result counts replies: one
  // that cites three pages of a host adds 1.
  [[nodiscard]] std::map<std::string, std::int32_t> tally(
      const std::vector<std::size_t>& rows) const {
    std::map<std::string, std::int32_t> counts;
    for (const std::size_t row : rows) {
      for (const std::string& host : hosts_[row]) ++counts[host];
    }
    return counts;
  }

 private:
  std::vector<std::vector<std::string>> hosts_;
};

std::string own_site(std::string host) {
  std::string_view rest = host;
  while (rest.starts_with("www.")) rest.remove_prefix(4);
  return tavro::text::ascii_lower(rest);
}

// The Monday of the week of `today`. Day 0 was a Thursday; `today` is never negative.
std::int64_t week_monday(std::int64_t today) {
  // Day 3, a Sunday, gives 7 * (6 / 7) - 3 = -3, the Monday before; day 4 gives 7 * (7 / 7) - 3 =
  // 4, itself a Monday. Integer division rounds toward zero, so a day before -3 would get a Monday
  // later than itself.
  return 7 * ((today + 3) / 7) - 3;
}

// Whether a day falls in the window of 28 days ending on `last`.
bool in_window(std::int64_t day, std::int64_t last) {
  // Open at the start and closed at the end: with `last` 100 it holds days 73 to 100. Calling it
  // again with `last` 72 covers 45 to 72, so the two windows touch without overlapping.
  return day > last - kVoiceWindowDays && day <= last;
}

}  // namespace

std::int64_t oldest_counted_day(std::int64_t today) {
  // The first of the weeks shown lies before the 28 days before the window.
  return week_monday(today) - 7 * (kVoiceWeeks - 1);
}

// A percentage with one decimal: 1 of 3 is 333.33 thousandths, rounded to 333 and returned as
// 33.3. A total of zero gives 0 instead of a division by zero.
double share_of(std::size_t count, std::size_t total) {
  if (total == 0) return 0;
  return std::round(static_cast<double>(count) * 1000.0 / static_cast<double>(total)) / 10.0;
}

std::vector<std::string> cited_hosts(const VoiceRow& row) {
  return cited_hosts(row.cited_urls);
}

// Keeps the order of first citation and skips addresses without a host. `listed` holds its own
// copies, so moving the host into the result does not disturb it.
std::vector<std::string> cited_hosts(const std::vector<std::string>& cited_urls) {
  std::vector<std::string> hosts;
  std::unordered_set<std::string> listed;
  for (const std::string& url : cited_urls) {
    auto host = url_host(url);
    if (host && listed.insert(*host).second) hosts.push_back(std::move(*host));
  }
  return hosts;
}

// Counts replies per host, not addresses, because cited_hosts has already removed repeats within a
// row. The pointers are dereferenced unchecked and must not be null.
std::map<std::string, std::int32_t> tally(const std::vector<const VoiceRow*>& rows) {
  std::map<std::string, std::int32_t> counts;
  for (const VoiceRow* row : rows) {
    for (std::string& host : cited_hosts(*row)) ++counts[std::move(host)];
  }
  return counts;
}

// Takes finished counts and reads no rows or clock, so the same arguments give the same figures.
// `today` serves just to date the weeks and must be the day the counts were made for.
records::ShareOfVoice share_of_voice_from(std::string own_host, const VoiceCounts& counts,
                                          std::int64_t today) {
  records::ShareOfVoice out;
  out.own_host = std::move(own_host);
  out.window_days = kVoiceWindowDays;
  const auto window = static_cast<std::size_t>(counts.answers);
  const auto previous = static_cast<std::size_t>(counts.previous_answers);
  const std::int32_t own = count_of(counts.hosts, out.own_host);
  const std::int32_t own_before = count_of(counts.previous_hosts, out.own_host);

  std::vector<records::HostShare> hosts;
  // Walks the hosts of the current window. A host cited only in the previous one gets no entry,
  // unless it is the site's own, which is added further down.
  for (const auto& [host, count] : counts.hosts) {
    hosts.push_back(
        {host, host == out.own_host, count, share_of(static_cast<std::size_t>(count), window),
         share_of(static_cast<std::size_t>(count_of(counts.previous_hosts, host)), previous)});
  }
  // Sorting comes before the cut below, so the hosts kept are the most cited; equal counts go by
  // name to keep the result repeatable.
  std::stable_sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) {
    return a.answers != b.answers ? a.answers > b.answers : a.host < b.host;
  });
  std::optional<records::HostShare> own_entry;
  // The site's own host is set aside and does not use up one of the kVoiceOtherHosts places.
  for (records::HostShare& h : hosts) {
    if (h.is_own) {
      own_entry = h;
    } else if (out.hosts.size() < kVoiceOtherHosts) {
      out.hosts.push_back(h);
    }
  }
  // A site not cited in this window still gets an entry, with zero answers and its previous share,
  // so a fall to nothing stays visible.
  if (!own_entry) {
    own_entry = records::HostShare{out.own_host, true, 0, 0,
                                   share_of(static_cast<std::size_t>(own_before), previous)};
  }
  out.hosts.push_back(std::move(*own_entry));
  // Sorted again because the own entry was appended at the end. On equal counts it goes ahead of
  // the others.
  std::stable_sort(out.hosts.begin(), out.hosts.end(), [](const auto& a, const auto& b) {
    if (a.answers != b.answers) return a.answers > b.answers;
    if (a.is_own != b.is_own) return a.is_own;
    return a.host < b.host;
  });

  const std::int64_t first_week = oldest_counted_day(today);
  // `week_own` is read at the same positions, so both arrays must be equally long and start at the
  // oldest week.
  for (std::size_t i = 0; i < counts.week_answers.size(); ++i) {
    const std::int64_t start = first_week + 7 * static_cast<std::int64_t>(i);
    const auto answers = static_cast<std::size_t>(counts.week_answers[i]);
    // -1 marks a week without replies, as opposed to 0, where there were replies but none cited
    // the site.
    out.weeks.push_back(
        {iso_day(start), counts.week_answers[i],
         answers == 0 ? -1.0 : share_of(static_cast<std::size_t>(counts.week_own[i]), answers)});
  }

  for (const auto& [engine, figures] : counts.engines) {
    out.engines.push_back({engine, figures.first,
                           share_of(static_cast<std::size_t>(figures.second),
                                    static_cast<std::size_t>(figures.first))});
  }
  std::stable_sort(out.engines.begin(), out.engines.end(), [](const auto& a, const auto& b) {
    // The shares are compared through integer keys, which gives the sort a strict order, and equal
    // shares fall back to the engine's name.
    const auto ka = jev::total_order_key(a.share);
    const auto kb = jev::total_order_key(b.share);
    return ka != kb ? ka > kb : a.engine < b.engine;
  });

  out.answers = counts.answers;
  out.questions = counts.questions;
  out.share = share_of(static_cast<std::size_t>(own), window);
  out.previous_share = share_of(static_cast<std::size_t>(own_before), previous);
  // Covers replies that name the site without citing it, so it does not overlap with `share`.
  out.mention_share = share_of(static_cast<std::size_t>(counts.named_elsewhere), window);
  return out;
}

// Expects `own_host` in the form that url_host yields for cited addresses, since hosts are
// compared as exact text. Rows may come in any order.
records::ShareOfVoice share_of_voice_inner(std::string own_host, const std::vector<VoiceRow>& rows,
                                           std::int64_t today) {
  // Each row's hosts are worked out once, and each distinct address parsed once: stored replies
  // cite the same few sources over and over.
  const HostsOfRows hosts_of(rows);
  VoiceCounts counts;
  std::vector<std::size_t> window;
  std::vector<std::size_t> previous;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t day = rows[i].day;
    if (in_window(day, today)) {
      window.push_back(i);
    } else if (in_window(day, today - kVoiceWindowDays)) {
      previous.push_back(i);
    }
  }
  // Refers to `own_host` by reference, so the string may be moved away only after the last call,
  // as the return statement does.
  const auto cites_own = [&](std::size_t i) { return hosts_of.cites(i, own_host); };
  counts.answers = static_cast<std::int32_t>(window.size());
  counts.previous_answers = static_cast<std::int32_t>(previous.size());
  counts.hosts = hosts_of.tally(window);
  counts.previous_hosts = hosts_of.tally(previous);

  const std::int64_t monday = week_monday(today);
  const std::int64_t first_week = oldest_counted_day(today);
  // A separate pass, because the weeks are calendar weeks and overlap both windows; one reply can
  // count in a window and in a week.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t day = rows[i].day;
    // The lower bound keeps the subtraction below from going negative before it becomes an
    // unsigned index. The upper bound is the end of the current week, which makes kVoiceWeeks - 1
    // the highest index.
    if (day < first_week || day >= monday + 7) continue;
    const auto week = static_cast<std::size_t>((day - first_week) / 7);
    ++counts.week_answers[week];
    if (cites_own(i)) ++counts.week_own[week];
  }

  // Distinct by exact text. The views point into `rows`, which outlives the set.
  std::set<std::string_view> questions;
  for (const std::size_t i : window) {
    auto& [answers, citing] = counts.engines[rows[i].engine];
    ++answers;
    if (cites_own(i)) ++citing;
    questions.insert(rows[i].query);
    if (rows[i].mentioned && !cites_own(i)) ++counts.named_elsewhere;
  }
  counts.questions = static_cast<std::int32_t>(questions.size());
  return share_of_voice_from(std::move(own_host), counts, today);
}

namespace {

// A column that cannot be read as an integer counts as 0.
std::int32_t count_in(const tavro_db::Row& row, std::size_t i) {
  return static_cast<std::int32_t>(row.integer(i).value_or(0));
}

// The counts of the stored days and hosts, read in one transaction so that they agree.
tavro::rt::Task<tavro_db::Result<VoiceCounts>> counted(tavro_db::Pool pool, std::int64_t project_id,
                                                       std::string own_host, std::int64_t today) {
  // Shared between the work unit, which is moved into the pool, and this coroutine, which takes
  // the counts once the transaction is done.
  auto counts = std::make_shared<VoiceCounts>();
  tavro_db::WorkUnit unit = [counts, project_id, own_host,
                             today](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    // The same range of weeks as in share_of_voice_inner, with `end` excluded, so the index from
    // week_of stays within the arrays.
    const std::int64_t first = oldest_counted_day(today);
    const std::int64_t end = week_monday(today) + 7;
    const auto week_of = [first](std::int64_t day) {
      return static_cast<std::size_t>((day - first) / 7);
    };
    auto days = conn.query(kVoiceDaysQuery, {project_id, first, end});
    if (!days) return std::unexpected(days.error());
    for (const tavro_db::Row& row : *days) {
      // An unreadable day becomes first - 1, which the range check on the next line drops.
      const std::int64_t day = row.integer(0).value_or(first - 1);
      if (day < first || day >= end) continue;
      const std::int32_t replies = count_in(row, 2);
      if (replies == 0) continue;  // counts of deleted replies
      counts->week_answers[week_of(day)] += replies;
      if (in_window(day, today)) {
        counts->answers += replies;
        counts->engines[row.text(1).value_or(std::string())].first += replies;
        // Adds the replies that name the site whether or not they cite it; the next query's loop
        // takes the citing ones off again.
        counts->named_elsewhere += count_in(row, 3);
      } else if (in_window(day, today - kVoiceWindowDays)) {
        counts->previous_answers += replies;
      }
    }
    auto own = conn.query(kVoiceHostDaysQuery, {project_id, own_host, first, end});
    if (!own) return std::unexpected(own.error());
    for (const tavro_db::Row& row : *own) {
      const std::int64_t day = row.integer(0).value_or(first - 1);
      if (day < first || day >= end) continue;
      const std::int32_t replies = count_in(row, 3);
      if (replies == 0) continue;
      counts->week_own[week_of(day)] += replies;
      if (in_window(day, today)) {
        counts->engines[row.text(1).value_or(std::string())].second += replies;
        // If 10 replies name the site and 4 of those also cite it, 10 - 4 leaves 6, the figure
        // share_of_voice_inner reaches by testing each reply.
        if (row.integer(2).value_or(0) != 0) counts->named_elsewhere -= replies;
      }
    }
    // Distinct questions need their own query: summed from daily figures, one asked on two days
    // would count twice.
    auto questions =
        conn.query(kVoiceQuestionsQuery, {project_id, today - kVoiceWindowDays, today});
    if (!questions) return std::unexpected(questions.error());
    if (!questions->empty()) counts->questions = count_in(questions->front(), 0);
    // The last day of the previous window. With `today` 100 the split is 72 and the lower bound
    // passed is 44, the same edges as in_window.
    const std::int64_t split = today - kVoiceWindowDays;
    auto hosts =
        conn.query(kVoiceHostsQuery, {split, split, project_id, split - kVoiceWindowDays, today});
    if (!hosts) return std::unexpected(hosts.error());
    for (const tavro_db::Row& row : *hosts) {
      auto host = row.text(0).value_or(std::string());
      // Zero counts are left out, so a host cited only in the previous window does not enter the
      // current ranking. The name is copied here and moved in the next statement, so these two
      // must keep their order.
      if (const std::int32_t now = count_in(row, 1); now > 0) counts->hosts[host] = now;
      if (const std::int32_t then = count_in(row, 2); then > 0) {
        counts->previous_hosts[std::move(host)] = then;
      }
    }
    return {};
  };
  auto done = co_await pool.transact(std::move(unit));
  if (!done) co_return std::unexpected(done.error());
  co_return std::move(*counts);
}

// The replies read whole, for when their days and hosts cannot be stored.
tavro::rt::Task<tavro_db::Result<std::vector<VoiceRow>>> voice_rows(tavro_db::Pool pool,
                                                                    std::int64_t project_id,
                                                                    std::int64_t today) {
  // Only rows from the oldest week shown on count. A stored date whose day is past its month's
  // end reads as up to three days later, so the text bound is a week earlier still; rows in
  // that margin are dropped by their day. The figures do not depend on the rows' order.
  tavro_db::Params params{project_id, iso_day(oldest_counted_day(today) - 7)};
  std::string select(kVoiceRowsQuery);
  auto fetched = co_await pool.fetch_all(std::move(select), std::move(params));
  if (!fetched) co_return std::unexpected(fetched.error());
  std::vector<VoiceRow> rows;
  rows.reserve(fetched->size());
  for (const auto& row : *fetched) {
    // A reply whose date cannot be read belongs to no day and is skipped; other unreadable columns
    // fall back to empty or false and the row stays.
    const auto day = reply_day(row.text(4).value_or(std::string()));
    if (!day) continue;
    rows.push_back({row.text(0).value_or(std::string()), row.text(1).value_or(std::string()),
                    stored_strings(row.text(2).value_or(std::string())), *day,
                    row.integer(3).value_or(0) != 0});
  }
  co_return rows;
}

}  // namespace

tavro::rt::Task<std::expected<records::ShareOfVoice, std::string>> share_of_voice(
    tavro_db::Database db, std::int64_t project_id) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // Whole days in UTC. A clock set before 1970 gives day 0, since week_monday needs a day that is
  // not negative.
  const std::int64_t today = seconds < 0 ? 0 : seconds / 86'400;

  const std::string site = co_await projects::site_url(db, project_id);
  std::string host = url_host(web::http::ensure_scheme(site)).value_or(std::string());
  // Without a usable site address, the page of the newest citation stands in. If that query fails
  // or finds nothing, the host stays empty and the report is still made.
  if (host.empty()) {
    tavro_db::Params newest_params{project_id};
    std::string select_newest =
        "SELECT url FROM citations WHERE project_id = ? ORDER BY id DESC LIMIT 1";
    if (auto newest =
            co_await db.pool().fetch_all(std::move(select_newest), std::move(newest_params));
        newest && !newest->empty()) {
      if (auto text = newest->front().text(0)) host = url_host(*text).value_or(std::string());
    }
  }
  std::string own_host = own_site(std::move(host));

  // Once indexing has succeeded, a failure while counting is returned as an error; the slower
  // route below is taken only when indexing did not succeed.
  if (co_await index_project_replies(db.pool(), project_id)) {
    // `own_host` is passed as a copy here, because it is still needed for share_of_voice_from
    // afterwards.
    auto counts = co_await counted(db.pool(), project_id, own_host, today);
    if (!counts) co_return std::unexpected(counts.error().display());
    co_return share_of_voice_from(std::move(own_host), *counts, today);
  }
  auto rows = co_await voice_rows(db.pool(), project_id, today);
  if (!rows) co_return std::unexpected(rows.error().display());
  co_return share_of_voice_inner(std::move(own_host), *rows, today);
}

}  // namespace tavro_mox::visibility
