#pragma once
// Comparable forms of a URL: the comparison form and the listing key, with URL equality and
// list membership built on them.

#include <cstddef>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

namespace tavro_mox::web::url {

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

}  // namespace tavro_mox::web::url
