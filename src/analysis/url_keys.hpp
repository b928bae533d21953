#pragma once
// The URL comparisons and list helpers of the page analyser: two comparable forms of a URL
// (the comparison form and the listing key), URL equality and list membership built on them,
// the robots directive test, the shortened list text of check details, and the walk over hreflang
// targets that are not absolute URLs.

#include <cstddef>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include "analysis/intl.hpp"

namespace tavro_mox::seo {

// "scheme://host/path?query" of an absolute URL with a host: the host ASCII-lower-cased, every
// trailing "/" of the path removed, the fragment, user name, password and port left out, and the
// "?" always written (the query is empty when the URL has none). None when the text does not
// parse as an absolute URL or the URL has no host (mailto:, file:///…).
[[nodiscard]] std::optional<std::string> normalize_url(std::string_view text);

// Whether two URL texts name the same page: their comparison forms are equal, or, when either
// has none, the texts themselves are.
[[nodiscard]] bool same_url(std::string_view a, std::string_view b);

// The listing key: as normalize_url, but of the text trimmed of surrounding white space, and with
// "?query" only when the URL has a query (an empty one too).
[[nodiscard]] std::optional<std::string> url_key(std::string_view text);

// Whether the text parses as an absolute URL.
[[nodiscard]] bool is_absolute_url(std::string_view text);

// Whether `url` is among the URLs of `entries` (each with a `url` text member) by listing key.
// Entries whose URL gives no key are passed over; a `url` without a key is never listed.
template <std::ranges::input_range Entries>
[[nodiscard]] bool url_listed(const Entries& entries, std::string_view url) {
  const std::optional<std::string> key = url_key(url);
  if (!key) return false;
  for (const auto& entry : entries) {
    const std::optional<std::string> entry_key = url_key(entry.url);
    if (entry_key && *entry_key == *key) return true;
  }
  return false;
}

// Whether a comma-separated robots directive list holds `first` or `second` (both lower-case),
// on its own or addressed to one crawler ("googlebot: noindex"). Pieces are trimmed,
// ASCII-lower-cased and stripped of every space before they are compared.
[[nodiscard]] bool has_directive(std::string_view list, std::string_view first,
                                 std::string_view second);

// The first five texts joined by ", ", followed by " (+N more)" when N texts were left out.
template <std::ranges::input_range Texts>
[[nodiscard]] std::string join_list(const Texts& texts) {
  constexpr std::size_t kShown = 5;
  std::string out;
  std::size_t count = 0;
  for (const auto& text : texts) {
    if (count < kShown) {
      if (count > 0) out += ", ";
      out += std::string_view(text);
    }
    ++count;
  }
  if (count > kShown) {
    out += " (+";
    out += std::to_string(count - kShown);
    out += " more)";
  }
  return out;
}

// One step over a page's alternates in document order: the trimmed href of the next alternate
// whose trimmed href is not an absolute URL (relative, empty or refused by the URL parser), and
// `pos` left after it; none when no such alternate is left.
template <std::input_iterator It, std::sentinel_for<It> End>
[[nodiscard]] std::optional<std::string> next_relative_href(It& pos, End end) {
  while (pos != end) {
    const intl::Alternate& alternate = *pos;
    ++pos;
    const std::string_view href = intl::trim(alternate.href);
    if (!is_absolute_url(href)) return std::string(href);
  }
  return std::nullopt;
}

}  // namespace tavro_mox::seo
