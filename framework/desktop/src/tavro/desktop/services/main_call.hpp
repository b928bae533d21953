#pragma once

// Asking the main thread for an answer from an async task: `main_call<T>(start)` posts
// `start(reply)` to the main loop, where `reply` is the sending end of a one-shot channel that the
// main-thread work answers into, at once or from a later toolkit callback. The task waits without
// blocking its thread; none when the main loop took no more work or the reply was dropped
// unanswered. The main thread never waits for the task.

#include <glib.h>

#include <optional>
#include <utility>

#include "tavro/desktop/main_thread.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro::desktop::services {

template <class T, class Start>
rt::Task<std::optional<T>> main_call(Start start) {
  auto [tx, rx] = rt::channel<T>(1);
  const bool posted =
      post([tx = std::move(tx), start = std::move(start)]() mutable { start(std::move(tx)); });
  if (!posted) co_return std::nullopt;
  co_return co_await rx.recv();
}

// A reply handed through a toolkit callback's user data: answered (or dropped) exactly once.
template <class T>
rt::Sender<T>* hand_over(rt::Sender<T> reply) {
  return new rt::Sender<T>(std::move(reply));
}
template <class T>
void answer(gpointer held, T value) {
  auto* reply = static_cast<rt::Sender<T>*>(held);
  (void)reply->try_send(std::move(value));
  delete reply;
}

}  // namespace tavro::desktop::services
