#pragma once

// Spawned tasks: spawn, JoinHandle, AbortHandle, JoinError, yield_now.
//
// Every spawned task runs on a strand of its own. Abort is delivered by posting an Asio
// cancellation (terminal) onto that strand, so it never races with the task's own code. The
// task then stops at its next await point:
//   - an operation that supports cancellation (timers, sockets, sleep, Signal, join, join_next,
//     blocking, yield_now, timeout) ends at once with asio::error::operation_aborted;
//   - an operation that does not (a bare asio::post, for one) completes normally and the task
//     stops at the co_await after it, where Asio's throw_if_cancelled check (on by default)
//     throws operation_aborted.
// A task may catch that exception to clean up; if it then returns a value, join reports the
// value.
//
// The result of a finished task is one of: its value; JoinError cancelled (it was aborted and
// ended by an exception, a wait of this library ended it as cancelled, or its runtime shut down
// before it finished); JoinError panic (any other exception escaped it). Nothing escapes into
// the runtime's threads.

#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tavro/rt/executor.hpp"

namespace tavro::rt {

// Why a task produced no value.
struct JoinError {
  enum class Kind { cancelled, panic };

  Kind kind = Kind::cancelled;
  std::string message;  // for a panic: the escaped exception's what()

  static JoinError cancelled() { return {Kind::cancelled, {}}; }
  static JoinError panic(std::string what) { return {Kind::panic, std::move(what)}; }

  [[nodiscard]] bool is_cancelled() const { return kind == Kind::cancelled; }
  [[nodiscard]] bool is_panic() const { return kind == Kind::panic; }
  // "task was cancelled" or "task panicked: <what>".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const JoinError&, const JoinError&) = default;
};

// What this library's waits throw when they end by cancellation: a std::system_error with
// asio::error::operation_aborted, like Asio's own operations, of a type of its own so that a task
// it escapes from counts as cancelled even without an abort (its runtime was shutting down).
// Code that catches broad exceptions around an await lets this one through:
//
//   try { co_await rt::blocking(std::move(job)); }
//   catch (const rt::Cancelled&) { throw; }          // the task itself is being dropped
//   catch (const std::exception& e) { … }             // the job failed
class Cancelled : public std::system_error {
 public:
  Cancelled() : std::system_error(asio::error::operation_aborted) {}
};

namespace detail {

enum class Outcome { running, ok, panic, cancelled };

// The untyped part of a spawned task's state, shared by the running task, its handles and
// whoever waits for it.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  explicit TaskCore(Executor strand) : strand_(std::move(strand)) {}
  virtual ~TaskCore() = default;
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  // Thread-safe. The first call posts the cancellation onto the task's strand.
  void abort();
  [[nodiscard]] bool is_finished() const { return finished_.load(std::memory_order_acquire); }

  // Runs f once the task has finished (at once, on this thread, when it has already); else on
  // the thread that finishes it. f must not block.
  void on_finish(std::move_only_function<void()> f);

  // Settles the outcome from what the task left and runs the callbacks. Called once the task's
  // coroutine is gone (or will never run); later calls do nothing.
  void publish();

  [[nodiscard]] Outcome outcome() const { return outcome_; }  // valid once finished
  [[nodiscard]] const std::exception_ptr& error() const { return error_; }
  // The task's strand while it runs; empty once finished, so that handles kept past the end of
  // their runtime hold nothing of it.
  Executor strand() const;
  asio::cancellation_slot slot() { return signal_.slot(); }

  // Written by the task's own coroutine on its strand.
  void set_error(std::exception_ptr e) { error_ = std::move(e); }
  void set_has_value() { has_value_ = true; }

 private:
  Executor strand_;                   // guarded by mu_
  asio::cancellation_signal signal_;  // emitted only on the strand
  std::atomic<bool> abort_requested_{false};
  std::atomic<bool> abort_delivered_{false};
  std::atomic<bool> published_{false};
  std::atomic<bool> finished_{false};
  bool has_value_ = false;
  std::exception_ptr error_;
  Outcome outcome_ = Outcome::running;
  mutable std::mutex mu_;
  std::vector<std::move_only_function<void()>> callbacks_;
};

[[noreturn]] void throw_cancelled();

// The what() of an exception, or "unknown exception".
std::string describe(const std::exception_ptr& e);

template <class T>
class TaskState : public TaskCore {
 public:
  using TaskCore::TaskCore;

  void set_value(Stored<T> v) {
    value_.emplace(std::move(v));
    set_has_value();
  }
  Stored<T>& stored() { return *value_; }

  // The result as join reports it; moves the value out.
  std::expected<T, JoinError> take_result() {
    switch (outcome()) {
      case Outcome::ok:
        if constexpr (std::is_void_v<T>) {
          return {};
        } else {
          return std::move(*value_);
        }
      case Outcome::panic:
        return std::unexpected(JoinError::panic(describe(error())));
      default:
        return std::unexpected(JoinError::cancelled());
    }
  }

  // The value, the escaped exception rethrown, or operation_aborted for a cancelled task.
  T take_or_throw() {
    switch (outcome()) {
      case Outcome::ok:
        if constexpr (std::is_void_v<T>) {
          return;
        } else {
          return std::move(*value_);
        }
      case Outcome::panic:
        std::rethrow_exception(error());
      default:
        throw_cancelled();
    }
  }

 private:
  std::optional<Stored<T>> value_;
};

// Starts body on st's strand unless st's runtime has shut down (then st is published as
// cancelled at once).
void launch(std::shared_ptr<TaskCore> st, Task<void> body);

// A strand of its own for a new task, on ex's underlying executor (never a strand of a strand).
Executor new_strand(const Executor& ex);

template <class T>
Task<void> run_task(std::shared_ptr<TaskState<T>> st, Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      st->set_value({});
    } else {
      st->set_value(co_await std::move(task));
    }
  } catch (...) {
    st->set_error(std::current_exception());
  }
}

// Waits, in a task, until st has finished; operation_aborted when the waiting task is cancelled
// first (st goes on).
Task<void> wait_finished(std::shared_ptr<TaskCore> st);

// Waits on the calling (non-runtime) thread until st has finished.
void wait_finished_blocking(TaskCore& st);

struct HandleAccess;

}  // namespace detail

template <class T>
class JoinHandle;

// A copyable handle that aborts one task; it does not keep the result.
class AbortHandle {
 public:
  void abort() const {
    if (core_) core_->abort();
  }
  [[nodiscard]] bool is_finished() const { return !core_ || core_->is_finished(); }

 private:
  friend struct detail::HandleAccess;
  template <class T>
  friend class JoinHandle;
  explicit AbortHandle(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::TaskCore> core_;
};

// The owner's handle of a spawned task. Dropping it detaches the task, which keeps running.
template <class T>
class JoinHandle {
 public:
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  // Thread-safe, from any thread; the task stops at its next await point.
  void abort() const {
    if (state_) state_->abort();
  }
  [[nodiscard]] bool is_finished() const { return !state_ || state_->is_finished(); }
  [[nodiscard]] AbortHandle abort_handle() const { return AbortHandle(state_); }

  // Waits for the task and gives its result. Only once per handle (a second call throws
  // std::logic_error). When the joining task is cancelled, the join ends as cancelled and the
  // joined task keeps running.
  Task<std::expected<T, JoinError>> join() {
    if (!state_ || joined_) throw std::logic_error("JoinHandle::join called twice");
    joined_ = true;
    return join_task(state_);
  }

 private:
  friend struct detail::HandleAccess;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : state_(std::move(st)) {}

  static Task<std::expected<T, JoinError>> join_task(std::shared_ptr<detail::TaskState<T>> st) {
    std::shared_ptr<detail::TaskCore> core = st;
    co_await detail::wait_finished(std::move(core));
    co_return st->take_result();
  }

  std::shared_ptr<detail::TaskState<T>> state_;
  bool joined_ = false;
};

namespace detail {
struct HandleAccess {
  template <class T>
  static JoinHandle<T> make(std::shared_ptr<TaskState<T>> st) {
    return JoinHandle<T>(std::move(st));
  }
  template <class T>
  static const std::shared_ptr<TaskState<T>>& state(const JoinHandle<T>& h) {
    return h.state_;
  }
  static AbortHandle abort_handle(std::shared_ptr<TaskCore> core) {
    return AbortHandle(std::move(core));
  }
};
}  // namespace detail

// Runs task on a strand of its own on ex's context. On a runtime that has shut down the task
// never starts and is reported cancelled.
template <class T>
JoinHandle<T> spawn(Executor ex, Task<T> task) {
  auto st = std::make_shared<detail::TaskState<T>>(detail::new_strand(ex));
  detail::launch(st, detail::run_task<T>(st, std::move(task)));
  return detail::HandleAccess::make<T>(std::move(st));
}

// Lets other work run, then goes on; an await point where abort takes effect.
Task<void> yield_now();

}  // namespace tavro::rt
