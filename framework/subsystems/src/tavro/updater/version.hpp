#pragma once

// Semantic versions (major.minor.patch, an optional "-" pre-release and "+" build metadata) and
// the order an update must follow to count as newer: precedence first, then build metadata,
// where none ranks below any.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  // Reads the whole text (no surrounding whitespace); the failure is the parser's message.
  static std::expected<Version, std::string> parse(std::string_view text);
  [[nodiscard]] std::string text() const;
};

// The order of updates: numbers, then pre-release precedence, then build metadata.
std::strong_ordering compare(const Version& a, const Version& b);

// Whether `offered` orders strictly after `running`.
[[nodiscard]] inline bool is_newer(const Version& offered, const Version& running) {
  return compare(offered, running) == std::strong_ordering::greater;
}

}  // namespace tavro::updater
