#pragma once

// The documents named on the window's own command line. They go the way of every opened
// document (`documents::open_documents`): the application's open callback, then the pending
// list that the page takes with its first documents request.
//
// Threads: main thread (the loop's start-up).

#include <optional>
#include <string>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/event.hpp"

namespace tavro::desktop {

// The documents among the process arguments (those after the program name) that the bound
// `Documents` accepts; nothing without `Documents`.
void open_launch_documents(const Ctx& ctx, const event::EventBus& bus,
                           const std::vector<std::string>& args,
                           const std::optional<std::string>& deep_link_scheme);

}  // namespace tavro::desktop
