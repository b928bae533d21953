/*
 * Classifies characters against one table of code point ranges and scans UTF-8 text with it. Both
 * scans decode one character at a time and look it up; one counts the hits, the other stops at the
 * first character a name may not hold.
 */
#include "fixes/hidden_text.hpp"

#include "tavro/text.hpp"

namespace tavro_mox::fixes {

namespace {

// Both ends belong to the range.
struct Range {
  char32_t first;
  char32_t last;
  Hidden kind;
};

// In code point order.
constexpr Range kHidden[] = {
    {0x0000, 0x0008, Hidden::control},     {0x000B, 0x001F, Hidden::control},
    {0x007F, 0x009F, Hidden::control},     {0x00AD, 0x00AD, Hidden::invisible},
    {0x034F, 0x034F, Hidden::invisible},   {0x061C, 0x061C, Hidden::direction},
    {0x115F, 0x1160, Hidden::invisible},   {0x17B4, 0x17B5, Hidden::invisible},
    {0x180E, 0x180E, Hidden::invisible},   {0x200B, 0x200D, Hidden::invisible},
    {0x200E, 0x200F, Hidden::direction},   {0x2028, 0x2029, Hidden::line_break},
    {0x202A, 0x202E, Hidden::direction},   {0x2060, 0x2064, Hidden::invisible},
    {0x2066, 0x2069, Hidden::direction},   {0x206A, 0x206F, Hidden::invisible},
    {0x3164, 0x3164, Hidden::invisible},   {0xFEFF, 0xFEFF, Hidden::invisible},
    {0xFFA0, 0xFFA0, Hidden::invisible},   {0xFFF9, 0xFFFB, Hidden::invisible},
    {0x1D173, 0x1D17A, Hidden::invisible}, {0xE0000, 0xE007F, Hidden::invisible},
};

}  // namespace

// Relies on the table's ascending order to stop early: 'a' (0x61) ends at the range that starts at
// 0x7F, while U+200C falls within 0x200B to 0x200D.
std::optional<Hidden> hidden_kind(char32_t c) {
  for (const Range& r : kHidden) {
    if (c < r.first) return std::nullopt;
    if (c <= r.last) return r.kind;
  }
  return std::nullopt;
}

std::size_t count_hidden(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = tavro::text::next_scalar(text, i);
    // A decoded character has already moved i forward; on ill-formed input the loop steps on by
    // one byte itself.
    if (!c) {
      ++i;
      continue;
    }
    if (hidden_kind(*c)) ++n;
  }
  return n;
}

bool name_refused(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const auto c = tavro::text::next_scalar(name, i);
    if (!c) {
      ++i;
      continue;
    }
    if (*c == '\t' || *c == '\n') return true;
    const auto kind = hidden_kind(*c);
    // Invisible characters pass: U+200D is accepted, U+202E is refused.
    if (kind && *kind != Hidden::invisible) return true;
  }
  return false;
}

}  // namespace tavro_mox::fixes
