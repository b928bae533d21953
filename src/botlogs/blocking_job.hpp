#pragma once

// Running one piece of blocking work (reading a whole log) on the runtime's blocking pool as a
// task of its own, so that a panic in it becomes a failure sentence instead of ending the command,
// and a command that is cancelled meanwhile leaves the work to run to its end.

#include <asio/this_coro.hpp>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "tavro/rt/blocking.hpp"
#include "tavro/rt/task.hpp"

namespace tavro_mox::botlogs::detail {

template <class F>
tavro::rt::Task<std::invoke_result_t<F&>> on_blocking_pool(F work) {
  co_return co_await tavro::rt::blocking(std::move(work));
}

// `work` answers std::expected<T, std::string>; a panic or an abort of it becomes
// "Log analysis failed: {}" with the runtime's description.
template <class F>
auto run_log_job(F work) -> tavro::rt::Task<std::invoke_result_t<F&>> {
  auto executor = co_await asio::this_coro::executor;
  auto handle = tavro::rt::spawn(executor, on_blocking_pool(std::move(work)));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected("Log analysis failed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace tavro_mox::botlogs::detail
