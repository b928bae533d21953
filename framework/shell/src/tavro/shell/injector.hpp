#pragma once

// The in-process request injector: stands in for a window's web view. A request goes through
// the same scheme handler a web view calls (one task per request on the runner's runtime) and
// its reply comes back as the web view would receive it. Used by the suites, the fuzz target and
// the benchmark; a window needs no display for it.
//
// Threads: `send` may be called from any thread; `inject` waits, so it must not be called on one
// of the runtime's own threads.

#include <future>
#include <memory>

#include "tavro/shell/handler.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell {

class Injector {
 public:
  // `runner->runtime` should name the runtime the requests run on.
  Injector(std::shared_ptr<Runner> runner, std::shared_ptr<const WindowRef> window)
      : runner_(runner), window_(window), handler_(std::move(runner), std::move(window)) {}

  // Starts the request; the responder receives its reply from the worker that finishes it.
  void send(Request request, Responder responder) const;
  // Starts the request; the future holds its reply (a broken promise when the runtime shut down
  // before the request was answered).
  [[nodiscard]] std::future<Reply> send(Request request) const;
  // Sends the request and waits for its reply.
  [[nodiscard]] Reply inject(Request request) const;

  [[nodiscard]] const std::shared_ptr<Runner>& runner() const { return runner_; }
  [[nodiscard]] const std::shared_ptr<const WindowRef>& window() const { return window_; }

 private:
  std::shared_ptr<Runner> runner_;
  std::shared_ptr<const WindowRef> window_;
  ProtocolHandler handler_;
};

}  // namespace tavro::shell
