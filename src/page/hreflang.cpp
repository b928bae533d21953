/*
 * Turns a link's optional hreflang and href into one trimmed annotation, treating an absent
 * attribute like a blank one.
 */
#include "page/hreflang.hpp"

#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::page {

std::optional<records::Alternate> alternate_from(std::optional<std::string_view> hreflang,
                                                 std::optional<std::string_view> href) {
  const std::string_view lang = tavro::text::trim_unicode(hreflang.value_or(std::string_view()));
  const std::string_view target = tavro::text::trim_unicode(href.value_or(std::string_view()));
  // Only a pair with both sides empty is dropped; "de" with no href still yields {"de", ""}.
  if (lang.empty() && target.empty()) return std::nullopt;
  return records::Alternate{std::string(lang), std::string(target)};
}

}  // namespace tavro_mox::page
