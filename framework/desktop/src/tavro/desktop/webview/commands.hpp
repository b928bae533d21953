#pragma once

// One window command carried out on the main thread. The loop's handler has applied its rules
// first (the popover, Close in tray mode, Show in tray mode); this does the command itself. A
// window id that names no open window is ignored; a Pdf command's reply is then dropped, which
// the waiting request sees as a closed channel.
//
// Threads: main thread only.

#include <cstdint>

#include "tavro/desktop/loop.hpp"
#include "tavro/platform/windows.hpp"

namespace tavro::desktop::webview {

inline constexpr std::string_view kPdfNotMade = "the PDF couldn't be made";

void run_window_command(LoopState& state, std::uint64_t id, platform::WindowCommand command);

}  // namespace tavro::desktop::webview
