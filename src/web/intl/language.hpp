#pragma once

// Language tags: the strict shape check of BCP 47 language[-script][-region] tags used for the
// requested market locale, the page's `lang` attribute and hreflang values, the sentences that
// explain a refused tag, and the Accept-Language value sent for a locale.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavro_mox::web::intl {

// A tag that passed the checker, in canonical case.
struct LanguageTag {
  std::string language;               // 2 or 3 letters, lower case
  std::optional<std::string> script;  // 4 letters, title case
  std::optional<std::string> region;  // 2 letters upper case, or 3 digits

  friend bool operator==(const LanguageTag&, const LanguageTag&) = default;
};

enum class TagErrorKind { Empty, Underscore, Language, Region, TooManySubtags, Note };

// Why a tag was refused. `note` holds the region note's text for `Note` and is empty otherwise;
// it always points at a static text.
struct TagError {
  TagErrorKind kind;
  std::string_view note;

  friend bool operator==(const TagError&, const TagError&) = default;
};

// Reads a tag into language, script and region; checks the shape only, not the code lists.
[[nodiscard]] std::expected<LanguageTag, TagError> parse_tag(std::string_view text);

// The lower-case sentence fragment that explains a refusal.
[[nodiscard]] std::string_view tag_error_message(const TagError& error);

// The advice for the region codes that are commonly used but are not countries ("UK", "EU"),
// looked up on the upper-cased region; none for every other region.
[[nodiscard]] std::optional<std::string_view> region_note(std::string_view region);

// The Accept-Language value for a market locale: the locale as written, followed by
// ",{language};q=0.9" when it names a script or region. None (send no header) for an empty
// locale or one the checker refuses.
[[nodiscard]] std::optional<std::string> accept_language(std::string_view locale);

}  // namespace tavro_mox::web::intl
