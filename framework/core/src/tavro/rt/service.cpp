#include "tavro/rt/service.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <exception>
#include <string>

#include "tavro/log.hpp"

namespace tavro::rt::detail {

namespace {
thread_local ThreadRole tl_role = ThreadRole::none;
thread_local const void* tl_owner = nullptr;
}  // namespace

void set_thread_role(ThreadRole role, const void* owner) {
  tl_role = role;
  tl_owner = owner;
}
ThreadRole thread_role() {
  return tl_role;
}
const void* thread_owner() {
  return tl_owner;
}

RuntimeService* RuntimeService::find(const Executor& ex) {
  asio::execution_context& ctx = asio::query(ex, asio::execution::context);
  if (!asio::has_service<RuntimeService>(ctx)) return nullptr;
  return &asio::use_service<RuntimeService>(ctx);
}

void BlockingPool::start(std::size_t threads, const void* owner) {
  owner_ = owner;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

bool BlockingPool::submit(Job job, std::stop_source stop) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || threads_.empty()) return false;
    queue_.push_back(Entry{std::move(job), std::move(stop)});
  }
  cv_.notify_one();
  return true;
}

void BlockingPool::stop() {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
    for (auto& s : running_) s.request_stop();
  }
  cv_.notify_all();
  dropped.clear();  // outside the lock: a dropped job finishes its waiter as cancelled
  std::lock_guard join_lock(join_mu_);
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BlockingPool::run() {
  set_thread_role(ThreadRole::blocking, owner_);
  for (;;) {
    Entry entry;
    std::list<std::stop_source>::iterator it;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
      it = running_.insert(running_.end(), entry.stop);
    }
    try {
      entry.job();
    } catch (const std::exception& e) {  // jobs catch their own; this is a last line
      log::log(log::Level::error, "tavro::rt", std::string("a blocking job threw: ") + e.what());
    } catch (...) {
      log::log(log::Level::error, "tavro::rt", "a blocking job threw");
    }
    entry.job = nullptr;
    std::lock_guard lock(mu_);
    running_.erase(it);
  }
}

}  // namespace tavro::rt::detail
