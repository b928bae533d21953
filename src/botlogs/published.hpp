#pragma once

// Where the crawler operators publish their address lists, and loading one: from the local
// cache while it is younger than seven days, else downloaded through the application's guarded
// HTTP client (and cached), else from the cache whatever its age. Only the operators' public
// documents are downloaded; nothing of the user's log leaves the machine.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "botlogs/ranges.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::botlogs {

// A cached list is used without a download while it is younger than this.
inline constexpr std::chrono::seconds kRangeCacheAge{604'800};
inline constexpr std::uint64_t kRangeTimeoutSeconds = 20;

// One published list: the robots.txt token of the crawler it covers and its full address.
struct RangeSource {
  std::string robots_token;
  std::string url;

  friend bool operator==(const RangeSource&, const RangeSource&) = default;
};

// The eight lists the operators publish (OpenAI three, Perplexity two, Google, Apple and
// Microsoft one each).
[[nodiscard]] std::vector<RangeSource> published_sources();

// What loading the lists uses.
struct RangeConfig {
  std::vector<RangeSource> sources = published_sources();
  // The folder the downloaded lists are kept in ("ip-ranges" in the application's cache
  // folder); created, with its parents, when missing.
  std::filesystem::path cache_dir;
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// The source of the crawler with this robots.txt token (compared exactly), or none.
[[nodiscard]] const RangeSource* source_for(const RangeConfig& config,
                                            std::string_view robots_token);

// The cache file's name for a list's address: every character that is not an ASCII letter or
// digit becomes one "_", then ".json".
[[nodiscard]] std::string cache_file_name(std::string_view url);

// The list at `url`, or none when neither a download nor the cache gives one. A document is
// cached only when it parsed, written through a temporary file and a rename.
tavro::rt::Task<std::optional<RangeList>> load_ranges(RangeConfig config, std::string url);

}  // namespace tavro_mox::botlogs
