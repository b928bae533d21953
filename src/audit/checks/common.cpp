/*
 * Tests a robots directive list piece by piece, normalising each piece before comparing it and
 * stopping at the first match.
 */
#include "audit/checks/common.hpp"

#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::audit::checks {

bool has_directive(std::string_view list, std::string_view first, std::string_view second) {
  // The colon test stops a longer word from matching by its ending alone: "googlebot:noindex"
  // matches noindex, "xnoindex" does not.
  const auto matches = [](std::string_view piece, std::string_view name) {
    return piece == name
           || (piece.size() > name.size() && piece.ends_with(name)
               && piece[piece.size() - name.size() - 1] == ':');
  };
  std::string piece;
  for (;;) {
    const std::size_t comma = list.find(',');
    piece.clear();
    for (const char c : tavro::text::trim_unicode(list.substr(0, comma))) {
      if (c != ' ') piece += tavro::text::ascii_lower(c);
    }
    if (matches(piece, first) || matches(piece, second)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace tavro_mox::audit::checks
