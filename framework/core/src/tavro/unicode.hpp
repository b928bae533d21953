#pragma once

// Unicode text rules that need ICU's tables. The byte-level and White_Space rules are in
// tavro/text.hpp.

#include <string>
#include <string_view>

namespace tavro::unicode {

// Full Unicode lower-casing of UTF-8 text in the root locale (no language-specific rules), as
// ICU's UnicodeString::toLower does it. Ill-formed bytes become U+FFFD.
[[nodiscard]] std::string lower(std::string_view text);

// Full Unicode upper-casing in the root locale, as ICU's UnicodeString::toUpper does it (one
// character may become several: "ß" gives "SS"). Ill-formed bytes become U+FFFD.
[[nodiscard]] std::string upper(std::string_view text);

}  // namespace tavro::unicode
