#pragma once

// Timers for tasks: sleep and timeout.

#include <asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "tavro/rt/executor.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::rt {

// Waits d on a steady timer; abort wakes it (operation_aborted).
Task<void> sleep(std::chrono::steady_clock::duration d);

// What timeout gives: std::optional<T>, and for a void task std::optional<std::monostate>.
template <class T>
using Timed = std::optional<detail::Stored<T>>;

namespace detail {
// Waits until st has finished, aborting it at the deadline. When the waiting task is cancelled,
// aborts st, waits for it to end, then ends as cancelled.
Task<void> wait_with_deadline(std::shared_ptr<TaskCore> st,
                              std::chrono::steady_clock::time_point deadline);
}  // namespace detail

// Runs task as a task of its own and gives its value, or nullopt when d passes first; the task
// is then aborted and has ended when timeout returns. An exception that escapes the task is
// rethrown. A task that finished with a value just as the deadline passed still gives its value.
template <class T>
Task<Timed<T>> timeout(std::chrono::steady_clock::duration d, Task<T> task) {
  const auto deadline = detail::deadline_after(d);
  auto ex = co_await asio::this_coro::executor;
  auto st = detail::HandleAccess::state(spawn(ex, std::move(task)));
  std::shared_ptr<detail::TaskCore> core = st;
  co_await detail::wait_with_deadline(std::move(core), deadline);
  switch (st->outcome()) {
    case detail::Outcome::ok:
      co_return std::move(st->stored());
    case detail::Outcome::panic:
      std::rethrow_exception(st->error());
    default:
      co_return std::nullopt;
  }
}

}  // namespace tavro::rt
