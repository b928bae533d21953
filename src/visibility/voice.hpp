#pragma once

// Share of voice: how often the answer engines cite the project's own site among the sites they
// cite, over the stored successful probes of the project: the last 28 days against the 28
// before, the brand named without a link, the cited hosts ranked, 12 weeks and each engine.
// Reads only.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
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
inline constexpr std::string_view kVoiceRowsQuery =
    "SELECT query, engine, cited_urls, mentioned, created_at FROM citations WHERE project_id = ? "
    "AND error = '' AND created_at >= ?";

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

// round(count × 1000 ÷ total) ÷ 10, halves away from zero; 0 when the total is 0.
[[nodiscard]] double share_of(std::size_t count, std::size_t total);

// The distinct hosts a reply cites.
[[nodiscard]] std::vector<std::string> cited_hosts(const VoiceRow& row);

// Host → the number of rows that cite it at least once.
[[nodiscard]] std::map<std::string, std::int32_t> tally(const std::vector<const VoiceRow*>& rows);

// The figures over the rows for the day `today` (days since 1970-01-01).
[[nodiscard]] records::ShareOfVoice share_of_voice_inner(std::string own_host,
                                                         const std::vector<VoiceRow>& rows,
                                                         std::int64_t today);

// `share_of_voice`: the project's figures for today.
tavro::rt::Task<std::expected<records::ShareOfVoice, std::string>> share_of_voice(
    tavro_db::Database db, std::int64_t project_id);

}  // namespace tavro_mox::visibility
