#pragma once

// Bounded fan-out: independent, slow jobs run side by side as tasks of their own on the async
// runtime, and their values come back in the order the jobs were given. A job that ends
// abnormally (an escaping exception, an abort) leaves no value and no error: the list is then
// shorter, so a caller that must know which input a value belongs to carries that in the value.
// `fan_out` has no limit of its own; `fan_out_batched` runs consecutive batches of at most
// `width` jobs, each batch only after every job of the one before it has ended.
//
// Must be awaited on the runtime (it spawns there). Dropping the awaiting task drops the task
// set, which aborts the jobs still running. No lock is held across an await.

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cstddef>
#include <utility>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/rt/task.hpp"

namespace tavro_mox::jev {

namespace detail {

template <class T>
tavro::rt::Task<std::pair<std::size_t, T>> run_indexed(std::size_t position,
                                                       tavro::rt::Task<T> job) {
  T value = co_await std::move(job);
  co_return std::pair<std::size_t, T>(position, std::move(value));
}

}  // namespace detail

// Runs every job at once and answers the values of those that ended with one, in input order.
template <class T>
tavro::rt::Task<std::vector<T>> fan_out(std::vector<tavro::rt::Task<T>> jobs) {
  std::vector<T> out;
  if (jobs.empty()) co_return out;
  auto ex = co_await asio::this_coro::executor;
  tavro::rt::JoinSet<std::pair<std::size_t, T>> set;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    set.spawn(ex, detail::run_indexed<T>(i, std::move(jobs[i])));
  }
  std::vector<std::pair<std::size_t, T>> finished;
  finished.reserve(jobs.size());
  while (auto next = co_await set.join_next()) {
    if (next->has_value()) finished.push_back(std::move(**next));
  }
  std::sort(finished.begin(), finished.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(finished.size());
  for (auto& [position, value] : finished) out.push_back(std::move(value));
  co_return out;
}

// The jobs in consecutive batches of at most `width` (at least 1); the combined values in input
// order.
template <class T>
tavro::rt::Task<std::vector<T>> fan_out_batched(std::vector<tavro::rt::Task<T>> jobs,
                                                std::size_t width) {
  width = std::max<std::size_t>(width, 1);
  std::vector<T> out;
  for (std::size_t start = 0; start < jobs.size(); start += width) {
    const std::size_t end = std::min(jobs.size(), start + width);
    std::vector<tavro::rt::Task<T>> batch;
    batch.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) batch.push_back(std::move(jobs[i]));
    std::vector<T> values = co_await fan_out<T>(std::move(batch));
    for (T& value : values) out.push_back(std::move(value));
  }
  co_return out;
}

}  // namespace tavro_mox::jev
