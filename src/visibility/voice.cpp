#include "visibility/voice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

#include "jev/judgment.hpp"
#include "page/dates.hpp"
#include "tavro/text.hpp"
#include "visibility/history.hpp"
#include "visibility/matching.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::visibility {

namespace {

std::string iso_day(std::int64_t day) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::int32_t count_of(const std::map<std::string, std::int32_t>& tally, const std::string& host) {
  const auto it = tally.find(host);
  return it == tally.end() ? 0 : it->second;
}

// The distinct cited hosts of every row, each address parsed once.
class HostsOfRows {
 public:
  explicit HostsOfRows(const std::vector<VoiceRow>& rows) {
    std::unordered_map<std::string_view, std::optional<std::string>> parsed;
    hosts_.reserve(rows.size());
    for (const VoiceRow& row : rows) {
      std::vector<std::string> hosts;
      for (const std::string& url : row.cited_urls) {
        auto [it, fresh] = parsed.try_emplace(url);
        if (fresh) it->second = url_host(url);
        const std::optional<std::string>& host = it->second;
        if (host && std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) {
          hosts.push_back(*host);
        }
      }
      hosts_.push_back(std::move(hosts));
    }
  }

  [[nodiscard]] bool cites(std::size_t row, std::string_view host) const {
    const auto& hosts = hosts_[row];
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
  }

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
  return 7 * ((today + 3) / 7) - 3;
}

}  // namespace

std::int64_t oldest_counted_day(std::int64_t today) {
  // The first of the weeks shown lies before the 28 days before the window.
  return week_monday(today) - 7 * (kVoiceWeeks - 1);
}

double share_of(std::size_t count, std::size_t total) {
  if (total == 0) return 0;
  return std::round(static_cast<double>(count) * 1000.0 / static_cast<double>(total)) / 10.0;
}

std::vector<std::string> cited_hosts(const VoiceRow& row) {
  std::vector<std::string> hosts;
  for (const std::string& url : row.cited_urls) {
    auto host = url_host(url);
    if (host && std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) {
      hosts.push_back(std::move(*host));
    }
  }
  return hosts;
}

std::map<std::string, std::int32_t> tally(const std::vector<const VoiceRow*>& rows) {
  std::map<std::string, std::int32_t> counts;
  for (const VoiceRow* row : rows) {
    for (std::string& host : cited_hosts(*row)) ++counts[std::move(host)];
  }
  return counts;
}

records::ShareOfVoice share_of_voice_inner(std::string own_host, const std::vector<VoiceRow>& rows,
                                           std::int64_t today) {
  records::ShareOfVoice out;
  out.own_host = std::move(own_host);
  out.window_days = kVoiceWindowDays;

  // Each row's hosts are worked out once, and each distinct address parsed once: stored replies
  // cite the same few sources over and over.
  const HostsOfRows hosts_of(rows);
  std::vector<std::size_t> window;
  std::vector<std::size_t> previous;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t day = rows[i].day;
    if (day > today - kVoiceWindowDays && day <= today) {
      window.push_back(i);
    } else if (day > today - 2 * kVoiceWindowDays && day <= today - kVoiceWindowDays) {
      previous.push_back(i);
    }
  }
  const auto cites_own = [&](std::size_t i) { return hosts_of.cites(i, out.own_host); };
  const auto now_tally = hosts_of.tally(window);
  const auto then_tally = hosts_of.tally(previous);
  const std::int32_t own = count_of(now_tally, out.own_host);
  const std::int32_t own_before = count_of(then_tally, out.own_host);

  std::vector<records::HostShare> hosts;
  for (const auto& [host, count] : now_tally) {
    hosts.push_back(
        {host, host == out.own_host, count,
         share_of(static_cast<std::size_t>(count), window.size()),
         share_of(static_cast<std::size_t>(count_of(then_tally, host)), previous.size())});
  }
  std::stable_sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) {
    return a.answers != b.answers ? a.answers > b.answers : a.host < b.host;
  });
  std::optional<records::HostShare> own_entry;
  for (records::HostShare& h : hosts) {
    if (h.is_own) {
      own_entry = h;
    } else if (out.hosts.size() < kVoiceOtherHosts) {
      out.hosts.push_back(h);
    }
  }
  if (!own_entry) {
    own_entry = records::HostShare{out.own_host, true, 0, 0,
                                   share_of(static_cast<std::size_t>(own_before), previous.size())};
  }
  out.hosts.push_back(std::move(*own_entry));
  std::stable_sort(out.hosts.begin(), out.hosts.end(), [](const auto& a, const auto& b) {
    if (a.answers != b.answers) return a.answers > b.answers;
    if (a.is_own != b.is_own) return a.is_own;
    return a.host < b.host;
  });

  const std::int64_t monday = week_monday(today);
  const std::int64_t first_week = oldest_counted_day(today);
  std::array<std::size_t, kVoiceWeeks> week_rows{};
  std::array<std::size_t, kVoiceWeeks> week_own{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t day = rows[i].day;
    if (day < first_week || day >= monday + 7) continue;
    const auto week = static_cast<std::size_t>((day - first_week) / 7);
    ++week_rows[week];
    if (cites_own(i)) ++week_own[week];
  }
  for (std::size_t i = 0; i < week_rows.size(); ++i) {
    const std::int64_t start = first_week + 7 * static_cast<std::int64_t>(i);
    out.weeks.push_back({iso_day(start), static_cast<std::int32_t>(week_rows[i]),
                         week_rows[i] == 0 ? -1.0 : share_of(week_own[i], week_rows[i])});
  }

  std::map<std::string_view, std::pair<std::size_t, std::size_t>> by_engine;  // rows, citing own
  for (const std::size_t i : window) {
    auto& [answers, citing] = by_engine[rows[i].engine];
    ++answers;
    if (cites_own(i)) ++citing;
  }
  for (const auto& [engine, counts] : by_engine) {
    out.engines.push_back({std::string(engine), static_cast<std::int32_t>(counts.first),
                           share_of(counts.second, counts.first)});
  }
  std::stable_sort(out.engines.begin(), out.engines.end(), [](const auto& a, const auto& b) {
    const auto ka = jev::total_order_key(a.share);
    const auto kb = jev::total_order_key(b.share);
    return ka != kb ? ka > kb : a.engine < b.engine;
  });

  out.answers = static_cast<std::int32_t>(window.size());
  std::set<std::string_view> questions;
  for (const std::size_t i : window) questions.insert(rows[i].query);
  out.questions = static_cast<std::int32_t>(questions.size());
  out.share = share_of(static_cast<std::size_t>(own), window.size());
  out.previous_share = share_of(static_cast<std::size_t>(own_before), previous.size());
  const auto named = std::count_if(window.begin(), window.end(), [&](std::size_t i) {
    return rows[i].mentioned && !cites_own(i);
  });
  out.mention_share = share_of(static_cast<std::size_t>(named), window.size());
  return out;
}

tavro::rt::Task<std::expected<records::ShareOfVoice, std::string>> share_of_voice(
    tavro_db::Database db, std::int64_t project_id) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::int64_t today = seconds < 0 ? 0 : seconds / 86'400;
  // Only rows from the oldest week shown on count. A stored date whose day is past its month's
  // end reads as up to three days later, so the text bound is a week earlier still; rows in
  // that margin are dropped by their day. The figures do not depend on the rows' order.
  tavro_db::Params params{project_id, iso_day(oldest_counted_day(today) - 7)};
  auto fetched = co_await db.pool().fetch_all(std::string(kVoiceRowsQuery), std::move(params));
  if (!fetched) co_return std::unexpected(fetched.error().display());
  std::vector<VoiceRow> rows;
  rows.reserve(fetched->size());
  for (const auto& row : *fetched) {
    const auto created = row.text(4);
    if (!created || created->size() < 10) continue;
    const auto day = page::parse_ymd(std::string_view(*created).substr(0, 10));
    if (!day) continue;
    rows.push_back({row.text(0).value_or(std::string()), row.text(1).value_or(std::string()),
                    stored_strings(row.text(2).value_or(std::string())), *day,
                    row.integer(3).value_or(0) != 0});
  }

  std::string host;
  tavro_db::Params site_params{project_id};
  if (auto site = co_await db.pool().fetch_all("SELECT site_url FROM projects WHERE id = ?",
                                               std::move(site_params));
      site && !site->empty()) {
    if (auto text = site->front().text(0)) {
      host = url_host(web::http::ensure_scheme(*text)).value_or(std::string());
    }
  }
  if (host.empty()) {
    tavro_db::Params newest_params{project_id};
    if (auto newest = co_await db.pool().fetch_all(
            "SELECT url FROM citations WHERE project_id = ? ORDER BY id DESC LIMIT 1",
            std::move(newest_params));
        newest && !newest->empty()) {
      if (auto text = newest->front().text(0)) host = url_host(*text).value_or(std::string());
    }
  }
  co_return share_of_voice_inner(own_site(std::move(host)), rows, today);
}

}  // namespace tavro_mox::visibility
