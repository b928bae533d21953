#include "tavro/rt/time.hpp"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <system_error>

#include "tavro/rt/completion.hpp"

namespace tavro::rt {

Task<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(detail::deadline_after(d));
  co_await timer.async_wait(asio::use_awaitable_t<Executor>{});
}

namespace detail {

Task<void> wait_with_deadline(std::shared_ptr<TaskCore> st,
                              std::chrono::steady_clock::time_point deadline) {
  auto done = std::make_shared<Completion<bool>>();
  st->on_finish([done] { done->finish(true); });
  auto waiter_cancelled = std::make_shared<std::atomic<bool>>(false);

  // The timer is only touched here, by this coroutine; its handler only aborts the task.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  timer.async_wait([st](std::error_code ec) {
    if (!ec) st->abort();
  });
  // Named, not a temporary inside the co_await (the co_await rule of blocking.hpp).
  auto on_cancel = [st, waiter_cancelled](Completion<bool>&) {
    waiter_cancelled->store(true);
    st->abort();  // its end finishes `done`
  };
  co_await done->wait(std::move(on_cancel));
  timer.cancel();
  if (waiter_cancelled->load()) throw_cancelled();
}

}  // namespace detail
}  // namespace tavro::rt
