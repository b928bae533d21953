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

// The text rewritten so that no HTML element opens more than `kMaxDepth` levels deep: an element
// that would goes beside the deepest open one instead (that one is closed just before it, and
// its own end tag later left out). None when nothing had to change; text in which no element is
// nested that deep is never touched. All content stays. A tag's attributes past its 256th are
// left out as well (the parser's cost grows with the square of their number).
[[nodiscard]] std::optional<std::string> limit_depth(std::string_view text);

}  // namespace tavro_mox::page::html
