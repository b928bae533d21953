#pragma once

// A critical alert before any window exists (the start-up's database failures): a modal GTK
// message dialog with the title as its primary text and the message below it, shown when a
// display can be opened; without one nothing is shown (the caller has already written the text
// to standard error). Returns when the user has dismissed it.
//
// Threads: the main thread, before the main loop runs.

#include <string_view>

namespace tavro::desktop {

void show_alert(std::string_view title, std::string_view message);

}  // namespace tavro::desktop
