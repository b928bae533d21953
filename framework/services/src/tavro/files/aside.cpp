/*
 * Moves a file and its companions to a free dated name by renames alone. The main file goes first,
 * then each companion that exists; if one fails, the earlier moves are reversed and that error is
 * returned.
 */
#include "tavro/files/aside.hpp"

#include <fmt/format.h>

#include <ctime>
#include <system_error>
#include <vector>

namespace tavro::files {

namespace fs = std::filesystem;

fs::path aside_name(const fs::path& file, std::string_view why,
                    std::chrono::system_clock::time_point at) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0, so 126 and 11 print as 202612.
  return fs::path(fmt::format("{}.{}-{:04}{:02}{:02}-{:02}{:02}{:02}", file.string(), why,
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec));
}

std::expected<fs::path, std::string> keep_aside(const fs::path& file, std::string_view why,
                                                std::span<const std::string_view> companions,
                                                std::chrono::system_clock::time_point at) {
  const fs::path base = aside_name(file, why, at);
  fs::path kept = base;
  std::error_code ec;
  // A leftover "-wal" also makes a name taken, because a kept file placed beside it would be
  // paired with a foreign log. A failed existence check counts as free and ends the search.
  for (int n = 2; fs::exists(kept, ec) || fs::exists(kept.string() + "-wal", ec); ++n) {
    kept = fs::path(fmt::format("{}-{}", base.string(), n));
  }
  fs::rename(file, kept, ec);
  if (ec) return std::unexpected(ec.message());
  // A companion left behind would be read as the new file's own (a WAL replayed into a fresh
  // database): when one cannot follow, everything moved goes back.
  std::vector<std::string_view> moved;
  for (const std::string_view ending : companions) {
    const fs::path companion = file.string() + std::string(ending);
    if (!fs::exists(companion, ec)) continue;
    fs::rename(companion, kept.string() + std::string(ending), ec);
    if (ec) {
      // Copied before the moves back, which reuse ec and would overwrite the reason.
      const std::string why_not = ec.message();
      for (const std::string_view back : moved) {
        fs::rename(kept.string() + std::string(back), file.string() + std::string(back), ec);
      }
      fs::rename(kept, file, ec);
      return std::unexpected(why_not);
    }
    moved.push_back(ending);
  }
  return kept;
}

}  // namespace tavro::files
