/*
 * Checks and normalises language tags, and builds a request header value from them. A tag is
 * trimmed, split at its dashes and read left to right into language, script and region; the first
 * rule it breaks decides the error. The header builder runs the same parser, so a locale refused
 * there yields no value. Every function is pure and keeps no state.
 */
#include "web/intl/language.hpp"

#include <cstdint>
#include <vector>

#include "tavro/text.hpp"

namespace tavro_mox::web::intl {

namespace {

constexpr std::string_view kUkNote = "\"UK\" is not an ISO 3166-1 country code \u2014 use GB";
constexpr std::string_view kEuNote =
    "\"EU\" is not a country \u2014 target countries individually, or use x-default";

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool all_alpha(std::string_view s) {
  for (char c : s) {
    if (!is_ascii_alpha(c)) return false;
  }
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

bool script_shaped(std::string_view s) {
  return s.size() == 4 && all_alpha(s);
}

// Two letters or three digits, so "US" and "419" fit while "USA" and "41" do not.
bool region_shaped(std::string_view s) {
  return (s.size() == 2 && all_alpha(s)) || (s.size() == 3 && all_digits(s));
}

}  // namespace

// Each round removes the `n` bytes found at the front; 0 ends the loop, also once the text is
// empty.
std::string_view trim_start(std::string_view text) {
  while (std::size_t n = tavro::text::leading_white_space(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  while (std::size_t n = tavro::text::trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

// Accepts any letter case and surrounding white space. The language is required; script and region
// are optional, and each may appear once, in that order.
std::expected<LanguageTag, TagError> parse_tag(std::string_view text) {
  const std::string_view tag = trim(text);
  if (tag.empty()) return std::unexpected(TagError{TagErrorKind::Empty, {}});
  if (tag.find('_') != std::string_view::npos) {
    return std::unexpected(TagError{TagErrorKind::Underscore, {}});
  }

  std::vector<std::string_view> subtags;
  for (std::size_t start = 0;;) {
    const std::size_t dash = tag.find('-', start);
    // For the last subtag `dash` is `npos`, and `substr` clamps the oversized length to the rest
    // of the tag. Empty subtags are kept, so "en-" gives "en" and "", and the empty one is refused
    // below as a region.
    subtags.push_back(tag.substr(start, dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The count is decided before any subtag is looked at.
  if (subtags.size() >= 4) return std::unexpected(TagError{TagErrorKind::TooManySubtags, {}});

  const std::string_view first = subtags.front();
  if (first.size() < 2 || first.size() > 3 || !all_alpha(first)) {
    return std::unexpected(TagError{TagErrorKind::Language, {}});
  }
  LanguageTag out;
  for (char c : first) out.language.push_back(to_lower(c));

  for (std::size_t i = 1; i < subtags.size(); ++i) {
    const std::string_view sub = subtags[i];
    // A script counts only before a region: "zh-hant-tw" becomes zh, Hant, TW, whereas
    // "en-US-Latn" falls through to the region error.
    if (script_shaped(sub) && !out.script && !out.region) {
      std::string script;
      script.push_back(to_upper(sub[0]));
      for (char c : sub.substr(1)) script.push_back(to_lower(c));
      out.script = std::move(script);
    } else if (region_shaped(sub) && !out.region) {
      std::string region;
      for (char c : sub) region.push_back(to_upper(c));
      out.region = std::move(region);
    } else if (region_shaped(sub)) {
      // A second region, as in "en-US-GB", is well formed but has no slot left, so the error is
      // about the count.
      return std::unexpected(TagError{TagErrorKind::TooManySubtags, {}});
    } else {
      return std::unexpected(TagError{TagErrorKind::Region, {}});
    }
  }

  // Runs on the region alone, after the shape has passed: "en-uk" is refused with the GB advice,
  // while plain "uk" is a valid language.
  if (out.region) {
    if (auto note = region_note(*out.region)) {
      return std::unexpected(TagError{TagErrorKind::Note, *note});
    }
  }
  return out;
}

std::string_view tag_error_message(const TagError& error) {
  switch (error.kind) {
    case TagErrorKind::Empty:
      return "empty value";
    case TagErrorKind::Underscore:
      return "uses \"_\" \u2014 BCP 47 wants \"-\" (e.g. en-US)";
    case TagErrorKind::Language:
      return "language must be a 2\u20133 letter ISO 639 code";
    case TagErrorKind::Region:
      return "region must be a 2-letter ISO 3166-1 code (or a 3-digit UN M.49 code)";
    case TagErrorKind::TooManySubtags:
      return "too many subtags for language-script-region";
    case TagErrorKind::Note:
      return error.note;
  }
  return {};
}

// Folds case itself, so "uk" and "UK" get the same answer. Three-digit codes leave at the size
// check, which also makes the two index reads valid.
std::optional<std::string_view> region_note(std::string_view region) {
  if (region.size() != 2) return std::nullopt;
  const char a = to_upper(region[0]);
  const char b = to_upper(region[1]);
  if (a == 'U' && b == 'K') return kUkNote;
  if (a == 'E' && b == 'U') return kEuNote;
  return std::nullopt;
}

std::optional<std::string> accept_language(std::string_view locale) {
  const std::string_view trimmed = trim(locale);
  if (trimmed.empty()) return std::nullopt;
  auto tag = parse_tag(trimmed);
  if (!tag) return std::nullopt;
  // The locale keeps its own case while the fallback uses the parsed language: " EN-us " gives
  // "EN-us,en;q=0.9". A bare "fr" stays "fr", since a fallback would only repeat it.
  std::string value(trimmed);
  if (tag->script || tag->region) {
    value += ',';
    value += tag->language;
    value += ";q=0.9";
  }
  return value;
}

}  // namespace tavro_mox::web::intl
