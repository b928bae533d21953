#include "tavro/rt/runtime.hpp"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "tavro/log.hpp"
#include "tavro/rt/service.hpp"

namespace tavro::rt {

// The io_context with its shutdown reachable: the runtime destroys the pending handlers (and so
// the suspended tasks) right after joining its threads instead of waiting for its destructor.
// `work` keeps run() from returning while the runtime has no task.
class Runtime::Context : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void destroy_pending() { shutdown(); }

  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

namespace {
thread_local Runtime* tl_entered = nullptr;

std::size_t cores() {
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads,
                 std::size_t waiting_threads) {
  if (worker_threads == 0) worker_threads = cores();
  if (blocking_threads == 0) blocking_threads = std::max<std::size_t>(4, 2 * cores());
  if (waiting_threads == 0) waiting_threads = kWaitingThreads;
  ctx_ = std::make_unique<Context>(static_cast<int>(worker_threads));
  service_ = &asio::use_service<detail::RuntimeService>(*ctx_);
  service_->pool().start(blocking_threads, this);
  service_->waiting_pool().start(waiting_threads, this);
  ctx_->work.emplace(ctx_->get_executor());
  workers_.reserve(worker_threads);
  for (std::size_t i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { run_worker(); });
}

Runtime::~Runtime() {
  shutdown();
}

Executor Runtime::executor() {
  return ctx_->get_executor();
}

asio::io_context& Runtime::context() {
  return *ctx_;
}

bool Runtime::accepting() const {
  return service_->if_open([] {});
}

Runtime::EnterGuard Runtime::enter() {
  Runtime* previous = tl_entered;
  tl_entered = this;
  return EnterGuard(previous);
}

Runtime::EnterGuard::~EnterGuard() {
  tl_entered = previous_;
}

std::optional<Executor> current_executor() {
  // Every thread a runtime starts is marked with it as owner; the runtime outlives its threads.
  auto* runtime = detail::thread_role() != detail::ThreadRole::none
                      ? static_cast<Runtime*>(const_cast<void*>(detail::thread_owner()))
                      : tl_entered;
  if (runtime == nullptr || !runtime->accepting()) return std::nullopt;
  return runtime->executor();
}

void Runtime::run_worker() {
  detail::set_thread_role(detail::ThreadRole::worker, this);
  for (;;) {
    try {
      ctx_->run();
      return;
    } catch (const std::exception& e) {  // tasks catch their own; a plain handler may not
      log::log(log::Level::error, "tavro::rt", std::string("a handler threw: ") + e.what());
    } catch (...) {
      log::log(log::Level::error, "tavro::rt", "a handler threw");
    }
  }
}

void Runtime::shutdown() {
  std::lock_guard lock(shutdown_mu_);
  if (shut_down_) return;
  if (detail::thread_owner() == this) {
    log::log(log::Level::error, "tavro::rt",
             "Runtime::shutdown called from one of its own threads");
    std::abort();
  }
  service_->close();
  service_->stop_pools();
  ctx_->work.reset();
  ctx_->stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
  ctx_->destroy_pending();
  shut_down_ = true;
}

namespace detail {
void check_may_block(const char* what) {
  if (thread_role() == ThreadRole::worker) {
    throw std::logic_error(std::string(what) + " called on a runtime worker thread");
  }
}
}  // namespace detail

}  // namespace tavro::rt
