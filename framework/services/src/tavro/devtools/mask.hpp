#pragma once

namespace tavro::devtools {

// The web developer tools' mask service; it has no state. Bound by App::prepare for the tools'
// routes to find.
struct Mask {};

}  // namespace tavro::devtools
