#pragma once

namespace tavro::inspector {

// The web inspector's mask service; it has no state. Bound by App::prepare for the inspector
// routes to find.
struct Mask {};

}  // namespace tavro::inspector
