#pragma once

// Documents the system or a second launch asks the window to open. At start-up the accepted
// paths among the process arguments are kept for the page's first documents request; later ones
// (a second launch) are granted as chosen documents and announced with "tavro:open-documents".
// The application's open callback hears every list first.
//
// Threads: main thread (the loop's start-up and handler).

#include <string>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/event.hpp"

namespace tavro::desktop {

// The documents among the process arguments (those after the program name) that the bound
// `Documents` accepts, kept for the page; nothing without `Documents`.
void keep_launch_documents(const Ctx& ctx, const std::vector<std::string>& args,
                           const std::optional<std::string>& deep_link_scheme);

// Hands already checked paths to the open callback, then to the page.
void open_documents(const Ctx& ctx, const event::EventBus& bus,
                    const std::vector<std::string>& paths);

}  // namespace tavro::desktop
