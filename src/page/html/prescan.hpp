#pragma once

// A linear scan of HTML text before the parser sees it, so that hostile markup cannot make the
// parse cost grow with the square of its size.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavro_mox::page::html {

// The deepest nesting of HTML elements a parsed document keeps: far beyond any page a browser
// shows as written (Blink and WebKit stop nesting at 512), low enough to keep the parse of a
// body at the 5 MiB limit within seconds however it is nested.
inline constexpr std::size_t kMaxDepth = 4096;

// The text rewritten so that the parser's cost stays linear in it; none when nothing had to
// change, and an ordinary page is never touched. All content stays.
// - No HTML element opens more than `kMaxDepth` levels deep: an element that would goes beside
//   the deepest open one instead (that one is closed just before it, and its own end tag later
//   left out).
// - Formatting elements (b, i, font, …) that block boundaries close are reopened in the next
//   block as the tree builder does, until the page has reopened one per 32 bytes of its text (at
//   least 16,384 in all); past that, end tags written where they would be reopened take them
//   out of the tree builder's list, so they stay closed.
// - A tag's attributes past its 256th are left out (the parser's cost grows with the square of
//   their number).
[[nodiscard]] std::optional<std::string> bound_markup(std::string_view text);

}  // namespace tavro_mox::page::html
