#pragma once

// The route of a page, as the diagnostics window list shows it, from the page's current URL.

#include <string>
#include <string_view>

namespace tavro::window {

// The URL without scheme and host (from the first "/" after "://"; "/" when there is none);
// when its fragment begins with "/" (a hash route), that fragment instead; in both cases cut at
// the first "?". "tavro://localhost/#/reports?id=3" → "/reports".
[[nodiscard]] std::string route_of(std::string_view url);

}  // namespace tavro::window
