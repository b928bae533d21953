#pragma once

// Share of voice: how often the answer engines cite the project's own site among the sites they
// cite, over the stored successful probes of the project: the last 28 days against the 28
// before, the brand named without a link, the cited hosts ranked, 12 weeks and each engine.
// Reads only.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/answers.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::visibility {

inline constexpr std::int32_t kVoiceWindowDays = 28;
inline constexpr std::size_t kVoiceOtherHosts = 8;
inline constexpr std::int64_t kVoiceWeeks = 12;

// The stored successful replies of a project (bound first) dated on or after a day (bound second,
// "YYYY-MM-DD"), in no particular order: the figures count, so the order changes none of them.
// Read whole when their days and hosts cannot be kept.
inline constexpr std::string_view kVoiceRowsQuery =
    "SELECT query, engine, cited_urls, mentioned, created_at FROM citations WHERE project_id = ? "
    "AND error = '' AND created_at >= ?";

// The counts of the replies' stored days and hosts (`voice_index`), read in SQL. The answered
// replies of a project (bound first) by day and engine, from a first day to a day after the
// last (bound second and third): the replies and those naming the brand.
inline constexpr std::string_view kVoiceDaysQuery =
    "SELECT day, engine, SUM(replies), SUM(replies * mentioned) FROM voice_days WHERE project_id "
    "= ? AND day >= ? AND day < ? GROUP BY day, engine";
// The distinct questions of the answered replies of a project in a range of days (after the
// second bound, up to the third).
inline constexpr std::string_view kVoiceQuestionsQuery =
    "SELECT COUNT(DISTINCT query) FROM voice_days WHERE project_id = ? AND day > ? AND day <= ? "
    "AND replies > 0";
// The replies of a project (bound first) that cite one host (second), by day, engine and brand
// flag, from a first day to a day after the last (third and fourth).
inline constexpr std::string_view kVoiceHostDaysQuery =
    "SELECT day, engine, mentioned, SUM(replies) FROM voice_host_days WHERE project_id = ? AND "
    "host = ? AND day >= ? AND day < ? GROUP BY day, engine, mentioned";
// Each host cited by the replies of a project (bound third) in the two windows, after the fourth
// bound and up to the fifth: the replies of the later window (after the first bound) and of the
// earlier one (up to the second, the same day).
inline constexpr std::string_view kVoiceHostsQuery =
    "SELECT host, SUM(CASE WHEN day > ? THEN replies ELSE 0 END), SUM(CASE WHEN day <= ? THEN "
    "replies ELSE 0 END) FROM voice_host_days WHERE project_id = ? AND day > ? AND day <= ? "
    "GROUP BY host";

// The first day any figure of `today` counts: the Monday of the oldest of the weeks (earlier
// than the window before the current one).
[[nodiscard]] std::int64_t oldest_counted_day(std::int64_t today);

// One stored successful reply.
struct VoiceRow {
  std::string query;
  std::string engine;
  std::vector<std::string> cited_urls;
  std::int64_t day = 0;  // days since 1970-01-01
  bool mentioned = false;
};

// What the figures are made of, however they were counted.
struct VoiceCounts {
  std::int32_t answers = 0;           // replies in the window
  std::int32_t previous_answers = 0;  // replies in the window before
  std::int32_t questions = 0;         // distinct questions in the window
  std::int32_t named_elsewhere = 0;   // replies in the window naming the brand, not citing the site
  std::map<std::string, std::int32_t> hosts;           // host → replies in the window citing it
  std::map<std::string, std::int32_t> previous_hosts;  // the same in the window before
  std::array<std::int32_t, kVoiceWeeks> week_answers{};
  std::array<std::int32_t, kVoiceWeeks> week_own{};  // of those, the replies citing the site
  // engine → replies in the window, and those citing the site
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> engines;
};

// round(count × 1000 ÷ total) ÷ 10, halves away from zero; 0 when the total is 0.
[[nodiscard]] double share_of(std::size_t count, std::size_t total);

// The distinct hosts of cited addresses, in citation order; addresses without one are dropped.
[[nodiscard]] std::vector<std::string> cited_hosts(const std::vector<std::string>& cited_urls);
// The distinct hosts a reply cites.
[[nodiscard]] std::vector<std::string> cited_hosts(const VoiceRow& row);

// Host → the number of rows that cite it at least once.
[[nodiscard]] std::map<std::string, std::int32_t> tally(const std::vector<const VoiceRow*>& rows);

// The figures of the counts for the day `today`.
[[nodiscard]] records::ShareOfVoice share_of_voice_from(std::string own_host,
                                                        const VoiceCounts& counts,
                                                        std::int64_t today);

// The figures over the rows for the day `today` (days since 1970-01-01).
[[nodiscard]] records::ShareOfVoice share_of_voice_inner(std::string own_host,
                                                         const std::vector<VoiceRow>& rows,
                                                         std::int64_t today);

// `share_of_voice`: the project's figures for today, counted in SQL over the stored days and
// hosts (the rows not yet worked out are first); over the rows read whole when those cannot be
// written.
tavro::rt::Task<std::expected<records::ShareOfVoice, std::string>> share_of_voice(
    tavro_db::Database db, std::int64_t project_id);

}  // namespace tavro_mox::visibility
