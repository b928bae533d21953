#include "tavro/rt/task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <system_error>

#include "tavro/rt/completion.hpp"
#include "tavro/rt/service.hpp"

namespace tavro::rt {

std::string JoinError::display() const {
  if (is_cancelled()) return "task was cancelled";
  return "task panicked: " + message;
}

namespace detail {

void throw_cancelled() {
  throw Cancelled();
}

namespace {
bool is_cancellation(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

Executor TaskCore::strand() const {
  std::lock_guard lock(mu_);
  return strand_;
}

void TaskCore::abort() {
  if (is_finished() || abort_requested_.exchange(true)) return;
  Executor strand = this->strand();
  if (!strand) return;  // finished meanwhile
  asio::post(strand, [self = shared_from_this()] {
    if (self->published_.load()) return;
    self->abort_delivered_.store(true);
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

void TaskCore::on_finish(std::move_only_function<void()> f) {
  {
    std::lock_guard lock(mu_);
    if (!finished_.load(std::memory_order_relaxed)) {
      callbacks_.push_back(std::move(f));
      return;
    }
  }
  f();
}

void TaskCore::publish() {
  if (published_.exchange(true)) return;
  if (has_value_) {
    outcome_ = Outcome::ok;
  } else if (error_ && !abort_delivered_.load() && !is_cancellation(error_)) {
    outcome_ = Outcome::panic;
  } else {
    outcome_ = Outcome::cancelled;  // aborted, or never finished (its runtime shut down)
  }
  std::vector<std::move_only_function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    finished_.store(true, std::memory_order_release);
    callbacks.swap(callbacks_);
    strand_ = Executor();
  }
  for (auto& f : callbacks) f();
}

namespace {

// Publishes the task when it runs or, unrun, when it is destroyed (the runtime shut down).
class Publisher {
 public:
  explicit Publisher(std::shared_ptr<TaskCore> st) : st_(std::move(st)) {}
  Publisher(Publisher&& o) noexcept : st_(std::move(o.st_)) {}
  Publisher& operator=(Publisher&&) = delete;
  ~Publisher() {
    if (st_) st_->publish();
  }
  void operator()() {
    auto st = std::move(st_);
    st->publish();
  }

 private:
  std::shared_ptr<TaskCore> st_;
};

// co_spawn's completion handler. It runs on the task's strand while Asio's entry coroutine is
// still unwinding, and that frame refers to the cancellation state inside the TaskCore, so the
// publishing (which may drop the last reference) is posted to run after it. Destroyed unrun
// (the runtime shut down), its Publisher publishes the task as cancelled.
class Done {
 public:
  Done(Executor strand, std::shared_ptr<TaskCore> st)
      : strand_(std::move(strand)), publisher_(std::move(st)) {}
  void operator()(std::exception_ptr) {           // run_task catches all the task throws
    asio::defer(strand_, std::move(publisher_));  // a continuation: no other thread is woken
  }

 private:
  Executor strand_;
  Publisher publisher_;
};

}  // namespace

void launch(std::shared_ptr<TaskCore> st, Task<void> body) {
  const Executor strand = st->strand();
  auto start = [&] {
    asio::co_spawn(strand, std::move(body),
                   asio::bind_cancellation_slot(st->slot(), Done(strand, st)));
  };
  RuntimeService* svc = RuntimeService::find(strand);
  if (svc == nullptr) {
    start();
  } else if (!svc->if_open(start)) {
    st->publish();
  }
}

Executor new_strand(const Executor& ex) {
  if (const auto* s = ex.target<asio::strand<Executor>>()) {
    return asio::make_strand(s->get_inner_executor());
  }
  if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) {
    return asio::make_strand(s->get_inner_executor());
  }
  return asio::make_strand(ex);
}

Task<void> wait_finished(std::shared_ptr<TaskCore> st) {
  auto done = std::make_shared<Completion<bool>>();
  st->on_finish([done] { done->finish(true); });
  const bool finished = co_await done->wait([](Completion<bool>& c) { c.finish(false); });
  if (!finished) throw_cancelled();
}

void wait_finished_blocking(TaskCore& st) {
  struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto latch = std::make_shared<Latch>();
  st.on_finish([latch] {
    std::lock_guard lock(latch->mu);
    latch->done = true;
    latch->cv.notify_all();
  });
  std::unique_lock lock(latch->mu);
  latch->cv.wait(lock, [&] { return latch->done; });
}

}  // namespace detail

Task<void> yield_now() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable_t<Executor>{});
  // A bare post cannot be cancelled; look again after it so that an abort that arrived while
  // we were queued stops the task here rather than one await later.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) detail::throw_cancelled();
}

}  // namespace tavro::rt
