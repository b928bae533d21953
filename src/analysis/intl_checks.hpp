#pragma once

// The international checks of a page, derived from its hreflang annotations: whether they are
// present, well-formed, self-referencing, absolute and free of conflicts, whether an x-default
// fallback exists, and whether the set agrees with the canonical URL and the html lang
// attribute. All of them are of the category "international".

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/intl.hpp"
#include "records/checks.hpp"

namespace tavro_mox::seo {

// The international checks in their order. `alternates` are the page's annotations in document
// order (texts trimmed), `final_url` the report's final address, `canonical` the trimmed href of
// the canonical link (none without one) and `html_lang` the html element's lang attribute as
// written. Without alternates the one informational "hreflang" check is built.
[[nodiscard]] std::vector<Check> hreflang_checks(std::span<const intl::Alternate> alternates,
                                                 std::string_view final_url,
                                                 std::optional<std::string_view> canonical,
                                                 std::string_view html_lang);

}  // namespace tavro_mox::seo
