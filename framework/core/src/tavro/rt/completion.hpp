#pragma once

// detail::Completion: the one building block behind join, join_next, blocking, timeout and
// Signal. It hands one value to one waiting coroutine, from any thread, and lets the waiter's
// cancellation decide what happens.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/defer.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tavro/rt/executor.hpp"

namespace tavro::rt::detail {

// A one-shot hand-over of an R to one coroutine that waits for it.
//
// finish() may be called from any thread and any number of times; the first call wins. A value
// finished before anyone waits is kept for the waiter. The waiter always resumes through a post
// to its own executor, never inside finish().
//
// When the waiting task is cancelled, the on_cancel given to wait() runs on the task's executor
// (cancellation is emitted there) with this Completion. It decides what cancelling means: finish
// at once (Signal, join) or ask the work to stop and let it finish later (blocking).
//
// Ownership: a parked waiter is owned by this object (through its completion handler). Whatever
// is going to finish it must hold the Completion, and must finish it even when it is dropped
// unrun (the holders in this library do so in their destructors); a Completion destroyed while
// a coroutine waits destroys that coroutine.
template <class R>
class Completion : public std::enable_shared_from_this<Completion<R>> {
 public:
  bool finish(R value) {
    std::unique_lock lock(mu_);
    if (finished_) return false;
    finished_ = true;
    if (!resume_) {
      value_.emplace(std::move(value));
      return true;
    }
    auto resume = std::move(resume_);
    resume_ = nullptr;
    lock.unlock();
    resume(std::move(value));
    return true;
  }

  // `co_await c->wait(on_cancel)`, where on_cancel is callable as on_cancel(Completion<R>&).
  template <class OnCancel>
  auto wait(OnCancel on_cancel) {
    return asio::async_initiate<const asio::use_awaitable_t<Executor>&, void(R)>(
        Initiate<OnCancel>{this->shared_from_this(), std::move(on_cancel)},
        asio::use_awaitable_t<Executor>{});
  }

 private:
  template <class OnCancel>
  struct Initiate {
    std::shared_ptr<Completion> self;
    OnCancel on_cancel;

    template <class Handler>
    void operator()(Handler handler) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto ex = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
      std::unique_lock lock(self->mu_);
      if (self->finished_) {
        R value = std::move(*self->value_);
        self->value_.reset();
        lock.unlock();
        asio::post(ex, [h = std::move(handler), v = std::move(value)]() mutable {
          std::move(h)(std::move(v));
        });
        return;
      }
      // The slot belongs to the waiting task and is only touched on its executor, which is
      // where we are now; assign it before the handler becomes reachable by finish().
      if (slot.is_connected()) {
        slot.assign([weak = std::weak_ptr<Completion>(self),
                     on_cancel = std::move(on_cancel)](asio::cancellation_type) mutable {
          if (auto s = weak.lock()) on_cancel(*s);
        });
      }
      // Deferred, not posted: resuming the waiter continues the work of whoever finishes, so
      // on a worker it queues behind the current handler on the same thread instead of waking
      // another one (a thread wake-up costs tens of microseconds; see bench/shell).
      self->resume_ = [h = std::move(handler), ex](R value) mutable {
        asio::defer(
            ex, [h = std::move(h), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
      };
    }
  };

  std::mutex mu_;
  bool finished_ = false;
  std::optional<R> value_;
  std::move_only_function<void(R)> resume_;
};

}  // namespace tavro::rt::detail
