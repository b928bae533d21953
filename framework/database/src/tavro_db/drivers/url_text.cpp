/*
 * Splits a URL query string into key and value pairs, decoding the percent escapes of each side
 * separately after the split.
 */
#include "tavro_db/drivers/url_text.hpp"

#include "tavro/percent.hpp"
#include "tavro/text.hpp"

namespace tavro_db::drivers {
std::optional<std::string> percent_decode(std::string_view text) {
  return tavro::text::percent_decode(text);
}

std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    // An empty part, as in "a=1&&b=2" or after a trailing "&", is skipped rather than kept as an
    // empty pair.
    if (part.empty()) continue;
    const auto eq = part.find('=');
    auto key = percent_decode(part.substr(0, eq));
    // Only the first "=" splits, so "k=a=b" gives "k" and "a=b"; a bare "k" gets an empty value.
    auto value =
        percent_decode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

}  // namespace tavro_db::drivers
