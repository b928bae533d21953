#pragma once

// blocking(f): runs f on the blocking pool of the runtime that owns the calling task's executor
// and resumes the task on its own executor with f's result.
//
//   auto crawl = [site](std::stop_token stop) { return crawl_until(site, stop); };
//   auto pages = co_await rt::blocking(std::move(crawl));
//
// waiting(f): the same on the runtime's waiting pool, for an f that spends its time waiting on
// something outside the process rather than computing: an HTTP transfer until its response
// arrives, a name lookup. The waiting pool has its own threads and a larger maximum (see
// runtime.hpp, "Threads"), so many such waits run at once without queueing behind the blocking
// pool's work or crowding it out. Everything below holds for both.
//
// f may take a std::stop_token. Cancelling the awaiting task requests stop and waits for f to
// return; the task then ends as cancelled (operation_aborted), whatever f returned. An exception
// from f is rethrown in the awaiting task. When the runtime is shutting down the job is not run
// and the awaiter ends as cancelled. Outside a Runtime's executor it throws std::logic_error.
//
// House rule: a temporary with a destructor (a capturing lambda, a braced aggregate, a string
// built in the argument list, a conditional's value) is never written inside a co_await
// expression; it is named first and moved in. g++ 12 destroyed such temporaries twice; the code
// keeps the rule so that it stays correct under any compiler:
//   auto read = [path] { return read_file(path); };
//   std::string body = co_await rt::blocking(std::move(read));

#include <asio/this_coro.hpp>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "tavro/rt/completion.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/rt/service.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::rt {

namespace detail {

template <class F>
struct BlockingResult {
  using type = std::invoke_result_t<F&>;
};
template <class F>
requires std::is_invocable_v<F&, std::stop_token>
struct BlockingResult<F> {
  using type = std::invoke_result_t<F&, std::stop_token>;
};

template <class R>
struct BlockingJob {
  std::stop_source stop;
  std::optional<Stored<R>> value;
  std::exception_ptr error;
  std::atomic<bool> cancelled{false};
  // true once f has returned or thrown; false when the job was dropped unrun.
  std::shared_ptr<Completion<bool>> done = std::make_shared<Completion<bool>>();
};

// What the pool runs. Destroyed unrun (the pool stopped), it wakes the awaiter all the same.
template <class R, class F>
class BlockingCall {
 public:
  BlockingCall(std::shared_ptr<BlockingJob<R>> job, F f) : job_(std::move(job)), f_(std::move(f)) {}
  BlockingCall(BlockingCall&& o) noexcept : job_(std::move(o.job_)), f_(std::move(o.f_)) {}
  BlockingCall& operator=(BlockingCall&&) = delete;
  ~BlockingCall() {
    if (job_) job_->done->finish(false);
  }

  void operator()() {
    auto job = std::move(job_);
    try {
      if constexpr (std::is_void_v<R>) {
        call(job->stop.get_token());
        job->value.emplace();
      } else {
        job->value.emplace(call(job->stop.get_token()));
      }
    } catch (...) {
      job->error = std::current_exception();
    }
    job->done->finish(true);
  }

 private:
  decltype(auto) call(std::stop_token token) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      return f_(std::move(token));
    } else {
      return f_();
    }
  }

  std::shared_ptr<BlockingJob<R>> job_;
  F f_;
};

// f on the pool `which`; `name` is the caller's, for the message outside a runtime.
template <class F>
auto run_pooled(RuntimeService::Pool which, const char* name, F f)
    -> Task<typename BlockingResult<F>::type> {
  using R = typename BlockingResult<F>::type;
  static_assert(!std::is_reference_v<R>, "blocking() returns values, not references");

  auto ex = co_await asio::this_coro::executor;
  auto* svc = RuntimeService::find(ex);
  if (svc == nullptr)
    throw std::logic_error(std::string(name) + " needs a task running on a Runtime");
  // Do not start work for a task that is already being cancelled.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) throw_cancelled();

  auto job = std::make_shared<BlockingJob<R>>();
  if (!svc->pool(which).submit(BlockingCall<R, F>(job, std::move(f)), job->stop)) {
    detail::throw_cancelled();
  }
  // Named, not a temporary inside the co_await (the rule above).
  auto on_cancel = [job](Completion<bool>&) {
    job->cancelled.store(true);
    job->stop.request_stop();  // f returns in its own time, then finish(true) resumes us
  };
  const bool ran = co_await job->done->wait(std::move(on_cancel));
  if (!ran || job->cancelled.load()) throw_cancelled();
  if (job->error) std::rethrow_exception(job->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*job->value);
}

}  // namespace detail

template <class F>
auto blocking(F f) -> Task<typename detail::BlockingResult<F>::type> {
  return detail::run_pooled(detail::RuntimeService::Pool::blocking, "blocking()", std::move(f));
}

template <class F>
auto waiting(F f) -> Task<typename detail::BlockingResult<F>::type> {
  return detail::run_pooled(detail::RuntimeService::Pool::waiting, "waiting()", std::move(f));
}

}  // namespace tavro::rt
