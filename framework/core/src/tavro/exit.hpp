#pragma once

// Clean-up work that runs once when the process ends, whatever the cause: the end of the event
// loop, the quit action, the headless modes, or SIGINT, SIGTERM and SIGHUP.

#include <functional>

namespace tavro::exit {

using Hook = std::function<void()>;

// Registers a hook; it runs at the next `run`.
void add_hook(Hook hook);

// Runs and removes every registered hook, the last registered first. A hook that throws is
// logged ("an exit hook panicked; the others still run", target tavro::exit) and the next one
// runs; hooks registered by a running hook run in the same call. A call that finds the list
// empty while another thread still runs hooks waits until those are done, so that a caller that
// ends the process right after never cuts them short. Never fails.
void run();

namespace platform {

// Installs the SIGINT, SIGTERM and SIGHUP handlers and starts the listener thread
// "tavro-exit-signals", which runs the hooks and ends the process with 128 plus the signal
// number. A second call does nothing.
void install();

}  // namespace platform
}  // namespace tavro::exit
