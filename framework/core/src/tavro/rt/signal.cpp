/*
 * Lets coroutines wait for a broadcast or a deadline, whichever comes first. Each wait that has to
 * suspend lists a completion in the shared state, which a notify, the timer or a cancellation then
 * finishes. One mutex covers both the epoch and the list, so a notify either changes the epoch
 * before a wait checks it or finds that wait listed.
 */
#include "tavro/rt/signal.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <mutex>
#include <system_error>
#include <vector>

#include "tavro/rt/completion.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::rt {

namespace {

enum class WaitEnd { notified, deadline, cancelled };
using Waiter = detail::Completion<WaitEnd>;

// The deadline timer's handler. Destroyed unrun (its runtime shut down), it still ends the wait,
// so the waiting coroutine is released rather than parked forever.
class Expiry {
 public:
  explicit Expiry(std::shared_ptr<Waiter> w) : w_(std::move(w)) {}
  // Empties the source, so a moved-from handler's destructor does not end the wait early.
  Expiry(Expiry&& o) noexcept : w_(std::move(o.w_)) {}
  Expiry& operator=(Expiry&&) = delete;
  ~Expiry() {
    if (w_) w_->finish(WaitEnd::deadline);
  }
  // Called with success at the deadline, or operation_aborted after the wait ended otherwise
  // (then the finish does nothing).
  void operator()(std::error_code) {
    auto w = std::move(w_);
    w->finish(WaitEnd::deadline);
  }

 private:
  std::shared_ptr<Waiter> w_;
};

}  // namespace

struct Signal::State {
  std::mutex mu;
  std::uint64_t epoch = 0;
  std::vector<std::shared_ptr<Waiter>> waiters;
};

namespace {

Task<bool> wait_signal(std::shared_ptr<Signal::State> s,
                       std::chrono::steady_clock::time_point deadline, std::uint64_t seen) {
  auto w = std::make_shared<Waiter>();
  {
    std::lock_guard lock(s->mu);
    // With seen 4, a notify that has made the epoch 5 ends the wait here, before a timer is set
    // up.
    if (s->epoch != seen) co_return true;
    s->waiters.push_back(w);
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  timer.async_wait(Expiry(w));
  const WaitEnd end = co_await w->wait([](Waiter& self) { self.finish(WaitEnd::cancelled); });
  timer.cancel();
  // A notify has already swapped its waiters out; after a deadline or cancellation the entry would
  // otherwise stay listed until the next notify.
  if (end != WaitEnd::notified) {
    std::lock_guard lock(s->mu);
    std::erase(s->waiters, w);
  }
  if (end == WaitEnd::cancelled) detail::throw_cancelled();
  co_return end == WaitEnd::notified;
}

}  // namespace

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::notify_all() const {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(state_->mu);
    ++state_->epoch;
    waiters.swap(state_->waiters);
  }
  for (auto& w : waiters) w->finish(WaitEnd::notified);
}

std::uint64_t Signal::epoch() const {
  std::lock_guard lock(state_->mu);
  return state_->epoch;
}

Task<bool> Signal::wait_until(std::chrono::steady_clock::time_point deadline) const {
  // This is no coroutine itself, so the epoch is read at the call, and a notify between the call
  // and the co_await still counts.
  return wait_signal(state_, deadline, epoch());
}

Task<bool> Signal::wait_until(std::chrono::steady_clock::time_point deadline,
                              std::uint64_t seen_epoch) const {
  return wait_signal(state_, deadline, seen_epoch);
}

}  // namespace tavro::rt
