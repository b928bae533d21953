#pragma once

// The international checks of a page, derived from its hreflang annotations: whether they are
// present, well-formed, self-referencing, absolute and free of conflicts, whether an x-default
// fallback exists, and whether the set agrees with the canonical URL and the html lang
// attribute. All of them are of the category "international".

#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"
#include "web/url/keys.hpp"

namespace tavro_mox::audit::checks {

// The international checks in their order. `alternates` are the page's annotations in document
// order (texts trimmed), `final_url` the report's final address, `canonical` the trimmed href of
// the canonical link (none without one) and `html_lang` the html element's lang attribute as
// written. Without alternates the one informational "hreflang" check is built.
[[nodiscard]] std::vector<records::Check> hreflang_checks(
    std::span<const records::Alternate> alternates, std::string_view final_url,
    std::optional<std::string_view> canonical, std::string_view html_lang);

// One step over a page's alternates in document order: the trimmed href of the next alternate
// whose trimmed href is not an absolute URL (relative, empty or refused by the URL parser), and
// `pos` left after it; none when no such alternate is left.
template <std::input_iterator It, std::sentinel_for<It> End>
[[nodiscard]] std::optional<std::string> next_relative_href(It& pos, End end) {
  while (pos != end) {
    const records::Alternate& alternate = *pos;
    ++pos;
    const std::string_view href = tavro::text::trim_unicode(alternate.href);
    if (!web::url::is_absolute_url(href)) return std::string(href);
  }
  return std::nullopt;
}

}  // namespace tavro_mox::audit::checks
