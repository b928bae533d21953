#pragma once

// The bridge between a window's web view and the router. The web view hands every request on
// the private scheme to `protocol_handler`, which starts one detached task for it on the
// application's runtime and returns at once; the task routes the request with the window's
// `WindowRef` and calls the responder with the one reply. The task holds shared handles of the
// `Runner` and the `WindowRef`, so both outlive a window that closes with requests in flight.
//
// Threads: the handler runs on the main thread and only copies two handles and spawns; the
// responder is called from the worker thread that finishes the task. When the runtime shuts down
// before a task finishes, its responder is dropped without being called.

#include <memory>

#include "tavro/rt/task.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell {

// The scheme callback of one window.
class ProtocolHandler {
 public:
  ProtocolHandler(std::shared_ptr<Runner> runner, std::shared_ptr<const WindowRef> window)
      : runner_(std::move(runner)), window_(std::move(window)) {}

  // Spawns the request's task on the runner's runtime, else on the calling thread's; a thread
  // without either is a set-up fault (error::Fatal).
  void operator()(Request request, Responder responder) const;

 private:
  std::shared_ptr<Runner> runner_;
  std::shared_ptr<const WindowRef> window_;
};

[[nodiscard]] ProtocolHandler protocol_handler(std::shared_ptr<Runner> runner,
                                               std::shared_ptr<const WindowRef> window);

}  // namespace tavro::shell

namespace tavro::shell::router {

// The task body of one request: routes it, then hands the reply to the responder.
[[nodiscard]] rt::Task<void> request_task(Request request, std::shared_ptr<Runner> runner,
                                          std::shared_ptr<const WindowRef> window,
                                          Responder responder);

}  // namespace tavro::shell::router
