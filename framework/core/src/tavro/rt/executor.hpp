#pragma once

// The two names every piece of async code uses: the executor tasks run on and the task type.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <type_traits>
#include <variant>

namespace tavro::rt {

using Executor = asio::any_io_executor;

// A task is a C++20 coroutine that Asio runs: `Task<int> f() { co_return 1; }`.
template <class T>
using Task = asio::awaitable<T, Executor>;

namespace detail {

// Storage for a result that may be void.
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// now() + d, saturated so that "practically never" durations do not overflow.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration d) {
  const auto now = std::chrono::steady_clock::now();
  if (d > std::chrono::steady_clock::time_point::max() - now) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + d;
}

}  // namespace detail
}  // namespace tavro::rt
