#pragma once

// Runtime: the threads that run tasks (one multi-threaded io_context) and the two pools that run
// blocking work (`blocking`: work that keeps its thread busy; `waiting`: work that waits on the
// outside; both reached through blocking.hpp), plus block_on for code outside the runtime.
//
// Threads: the workers start with the runtime; the blocking pool starts none. A blocking job
// queued while every started blocking thread is busy starts one more, until `blocking_threads`
// run; a thread whose job has returned waits for the next one until shutdown (idle threads
// linger, they are not retired). So `blocking_threads` is a ceiling, never a count paid up front:
// a short-lived process that blocks little pays for few threads. Starting all of them at once
// cost the headless modes most of their kernel time (a `check` of one page started 24 threads,
// each a stack to fault in and one more core for every TLB flush its relocations and mappings
// caused) while it used one. Now it starts three (two workers, one blocking thread); on the
// release tree, perf stat over 80 checks of one page, before and after: CPU 25.3 and 19.6 ms,
// context switches 113 and 45, CPU migrations 22 and 4, page faults 996 and 881 (more in
// docs/architecture.md, "Start-up: the threads of a check"). A blocking thread that cannot be
// started leaves its job to the started ones; with none started, the job is refused and its
// awaiter ends as cancelled.
//
// The waiting pool follows the same rules with its own maximum, `waiting_threads`: its jobs hold
// a thread while they wait on something outside the process (an HTTP transfer until its response
// arrives, a name lookup), so its maximum bounds how many such waits run at once rather than how
// much the machine computes, and it is larger (kWaitingThreads unless the maker names one). A
// cluster probe's twenty engine requests and their judges, each 400 ms of waiting, queued three
// deep behind a blocking maximum of 8 and took 2.97 times one probe's wall time; each in a
// waiting thread of its own they take about one probe's (bench/probe). Its threads start on
// demand and linger as the blocking pool's do; a job beyond the maximum waits for a thread.
//
// Shutdown, in this order:
//   1. The runtime stops taking work: spawn reports new tasks cancelled without starting them,
//      block_on throws, blocking() ends its awaiter as cancelled.
//   2. Both pools drop queued jobs unrun (their awaiters end cancelled), request stop on the
//      running ones and wait for them to return. A job that ignores its stop token holds
//      shutdown up until it returns.
//   3. The io_context is stopped and its threads joined; handlers already running finish.
//   4. Every task still pending is destroyed where it is suspended: its locals' destructors run,
//      it never resumes, and it is reported cancelled to its JoinHandle, JoinSet, block_on.
// shutdown() must not be called from one of the runtime's own threads (the process aborts with a
// message, as joining itself would hang). After it, executor() and context() stay valid, but
// work posted to them never runs.

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro/rt/task.hpp"

namespace asio {
class io_context;
}  // namespace asio

namespace tavro::rt {

namespace detail {
class RuntimeService;
}

// The most threads the waiting pool starts unless the runtime's maker names another maximum: a
// bound on the waits in flight (a cluster probe makes about thirty at once), not on the cores.
inline constexpr std::size_t kWaitingThreads = 64;

class Runtime {
 public:
  // worker_threads 0: the hardware concurrency; blocking_threads 0: max(4, 2 × cores), the most
  // the blocking pool starts; waiting_threads 0: kWaitingThreads, the most the waiting pool
  // starts (see "Threads" above). A caller that runs a known, small amount of work (one page's
  // `check`) passes fewer workers.
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 0,
                   std::size_t waiting_threads = 0);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();
  asio::io_context& context();

  // Whether the runtime still takes work (it has not begun shutting down).
  [[nodiscard]] bool accepting() const;

  // Makes this runtime the calling thread's current runtime (see `current_executor`) until the
  // guard goes; for code on the main thread that prepares services a runtime will run.
  class EnterGuard {
   public:
    EnterGuard(const EnterGuard&) = delete;
    EnterGuard& operator=(const EnterGuard&) = delete;
    ~EnterGuard();

   private:
    friend class Runtime;
    explicit EnterGuard(Runtime* previous) : previous_(previous) {}
    Runtime* previous_;
  };
  [[nodiscard]] EnterGuard enter();

  // Stops taking work, stops the context, joins the threads; see above. Idempotent and safe to
  // call from several threads (later callers wait for the first).
  void shutdown();

 private:
  class Context;
  void run_worker();

  std::unique_ptr<Context> ctx_;  // the io_context and the work that keeps it running
  detail::RuntimeService* service_ = nullptr;
  std::vector<std::thread> workers_;
  std::mutex shutdown_mu_;
  bool shut_down_ = false;
};

// The executor of the runtime the calling thread belongs to: one of its workers or blocking
// threads, or a thread inside `Runtime::enter`. None on any other thread, and none once that
// runtime has begun shutting down.
[[nodiscard]] std::optional<Executor> current_executor();

namespace detail {
// Throws std::logic_error on a worker thread of any runtime, where waiting would starve it.
void check_may_block(const char* what);
}  // namespace detail

// From a thread outside the runtime (a blocking-pool thread is fine): runs task as a spawned task
// and waits for it. Returns its value; an exception that escaped it is rethrown; when the task
// was cancelled (the runtime shut down first, or before the call) it throws
// std::system_error(asio::error::operation_aborted).
template <class T>
T block_on(Runtime& rt, Task<T> task) {
  detail::check_may_block("block_on");
  auto handle = spawn(rt.executor(), std::move(task));
  const auto& st = detail::HandleAccess::state(handle);
  detail::wait_finished_blocking(*st);
  return st->take_or_throw();
}

}  // namespace tavro::rt
