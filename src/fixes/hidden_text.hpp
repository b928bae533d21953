#pragma once

// The characters a reader of a write cannot see, or that reorder the text around them: what the
// approval marks instead of drawing, and what a file name may not hold. The page's twin of this
// table is ui/src/screens/report/hidden.ts; both are tested against the same characters.
//
//   control    C0 and C1 controls and DEL, carriage return included (tab and line feed are the
//              text's own); a carriage return hides what stands before it on a terminal
//   line break U+2028 and U+2029, which break a line where none is drawn in the text
//   direction  the bidirectional embeddings, overrides and isolates (U+202A–U+202E,
//              U+2066–U+2069) and the marks (U+200E, U+200F, U+061C): "Trojan Source"
//   invisible  zero-width and format characters that draw nothing (U+200B–U+200D, U+2060–U+2064,
//              U+FEFF, the soft hyphen, the tag characters U+E0000–U+E007F, …)

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavro_mox::fixes {

enum class Hidden { control, line_break, direction, invisible };

// What kind of hidden character `c` is; none for one that draws as itself.
[[nodiscard]] std::optional<Hidden> hidden_kind(char32_t c);

// How many hidden characters the UTF-8 text holds (ill-formed bytes are not counted: the page
// draws them as U+FFFD).
[[nodiscard]] std::size_t count_hidden(std::string_view text);

// Whether a file name holds a character it may not: a control (tab and line feed included), a
// line break or a direction control.
[[nodiscard]] bool name_refused(std::string_view name);

}  // namespace tavro_mox::fixes
