/*
 * Parses semantic version text, writes it back and orders two versions. Parsing cuts off the build
 * metadata, then the pre-release, and hands the pieces to helpers that check their characters.
 * Comparison goes from the weightiest field to the lightest and stops at the first difference.
 * Identifiers stay as text throughout, so numeric ones may have any length and a parsed version is
 * written back exactly as it was read.
 */
#include "tavro/updater/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tavro::updater {
namespace {

bool is_digits(std::string_view s) {
  // all_of is true for an empty text, so emptiness is tested on its own.
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected(fmt::format("empty {} version number", what));
  if (!is_digits(part)) {
    return std::unexpected(fmt::format("unexpected character in {} version number", what));
  }
  // A lone "0" is valid, while "01" is refused.
  if (part.size() > 1 && part.front() == '0') {
    return std::unexpected(fmt::format("invalid leading zero in {} version number", what));
  }
  std::uint64_t value = 0;
  // The characters are known to be digits by now, so only overflow can fail here:
  // 18446744073709551615 is accepted and 18446744073709551616 is not.
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return std::unexpected(fmt::format("value of {} version number exceeds u64::MAX", what));
  }
  return value;
}

std::expected<std::vector<std::string>, std::string> identifiers(std::string_view part,
                                                                 bool pre_release) {
  std::vector<std::string> out;
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  if (part.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", what));
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = part.find('.', start);
    const std::string_view id =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty pieces end up here as well: "rc." yields "rc" and then an empty identifier after the
    // dot, which is refused.
    if (!is_identifier(id)) {
      return std::unexpected(id.empty()
                                 ? fmt::format("empty identifier segment in {}", what)
                                 : fmt::format("unexpected character in {} identifier", what));
    }
    // The rule covers only wholly numeric pre-release identifiers: "01" is refused there, but "0a"
    // passes, and so does "01" in build metadata.
    if (pre_release && id.size() > 1 && id.front() == '0' && is_digits(id)) {
      return std::unexpected("invalid leading zero in pre-release identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// The last digit is kept, so "000" becomes "0" and not an empty text.
std::string_view strip_zeros(std::string_view s) {
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  return s;
}

// Two numeric identifiers by value (any length), without converting.
std::strong_ordering numeric_order(std::string_view a, std::string_view b) {
  a = strip_zeros(a);
  b = strip_zeros(b);
  // Without leading zeros the longer number is the larger, so "10" beats "9" by length; byte order
  // decides only between equal lengths.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Identifiers left to right: numeric ones by value (for build metadata, equal values written
// with fewer leading zeros first), numeric below alphanumeric, alphanumeric in byte order; when
// the shared ones are equal, the longer list ranks higher.
std::strong_ordering identifier_order(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b, bool build) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool na = is_digits(a[i]);
    const bool nb = is_digits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (na && nb) {
      o = numeric_order(a[i], b[i]);
      // Build metadata may carry leading zeros, so "1" and "01" have equal values; the lengths 1
      // and 2 then put "1" first, and differently written builds don't compare as equal.
      if (o == 0 && build) o = a[i].size() <=> b[i].size();
    } else if (na != nb) {
      o = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      o = a[i].compare(b[i]) <=> 0;
    }
    if (o != 0) return o;
  }
  return a.size() <=> b.size();
}

std::strong_ordering pre_order(const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  // The sizes are swapped on purpose: for 1.0.0 against 1.0.0-rc this compares 1 with 0, so the
  // plain release is greater. Two empty lists give equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // none ranks above some
  return identifier_order(a, b, false);
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  Version v;
  std::string_view rest = text;
  std::string_view build;
  std::string_view pre;
  bool has_build = false;
  bool has_pre = false;
  // The plus sign must be cut first because build metadata may contain hyphens: in "1.0.0+a-b" the
  // hyphen belongs to the build and starts no pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  // Only the first hyphen separates, so "1.0.0-a-b" has the pre-release "a-b".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  const auto dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) {
    return std::unexpected("unexpected end of input while parsing minor version number");
  }
  const auto dot2 = rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    return std::unexpected("unexpected end of input while parsing patch version number");
  }
  auto major = number(rest.substr(0, dot1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = number(rest.substr(dot2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // The flag tells "1.0.0-" from "1.0.0": both have an empty pre-release text, but the first must
  // be refused.
  if (has_pre) {
    auto ids = identifiers(pre, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = identifiers(build, false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) {
    out += '-';
    out += joined(pre);
  }
  if (!build.empty()) {
    out += '+';
    out += joined(build);
  }
  return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  if (auto o = pre_order(a.pre, b.pre); o != 0) return o;
  // Semantic versioning ignores build metadata for precedence, but here it breaks the tie, so
  // 1.0.0+2 counts as newer than 1.0.0+1, and both as newer than 1.0.0.
  return identifier_order(a.build, b.build, true);
}

}  // namespace tavro::updater
