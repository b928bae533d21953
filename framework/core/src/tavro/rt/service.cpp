/*
 * Runs blocking jobs on threads started on demand, and lets code that holds only an executor find
 * the service that keeps the pools. A submitted job passes through a mutex-guarded queue to a
 * thread in run(), which lists the job's stop source while it works so that stop() can reach it.
 * Until start() has set a maximum, submit() refuses jobs. Two thread-local values record each
 * thread's role and owner.
 */
#include "tavro/rt/service.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <exception>
#include <string>
#include <system_error>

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
  // use_service would create a missing service, so this check comes first.
  if (!asio::has_service<RuntimeService>(ctx)) return nullptr;
  return &asio::use_service<RuntimeService>(ctx);
}

void BlockingPool::start(std::size_t max_threads, const void* owner) {
  std::lock_guard lock(mu_);
  owner_ = owner;
  max_threads_ = max_threads;
  threads_.reserve(max_threads);
}

bool BlockingPool::submit(Job job, std::stop_source stop) {
  std::deque<Entry> unrun;  // destroyed outside the lock: it finishes its waiter as cancelled
  {
    std::lock_guard lock(mu_);
    if (stopping_ || max_threads_ == 0) return false;
    queue_.push_back(Entry{std::move(job), std::move(stop)});
    // Each idle thread takes one queued job; a job beyond them needs a thread of its own.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      // The new thread blocks on mu_ in run() until this call releases it. With one idle thread
      // and one job already queued, a second job gives 2 > 1 and starts another thread.
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error& e) {
        log::log(log::Level::error, "tavro::rt",
                 std::string("could not start a blocking thread: ") + e.what());
        if (threads_.empty()) {  // nobody would ever run it
          unrun.push_back(std::move(queue_.back()));
          queue_.pop_back();
        }
      }
    }
  }
  if (!unrun.empty()) return false;
  cv_.notify_one();
  return true;
}

std::size_t BlockingPool::started() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

std::size_t BlockingPool::idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

std::size_t BlockingPool::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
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
  // Once stopping_ is set, submit() no longer grows threads_, so it can be walked without mu_; a
  // repeated stop() finds nothing joinable.
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BlockingPool::run() {
  set_thread_role(ThreadRole::blocking, owner_);
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    // The copy shares the job's stop state, and a list keeps this iterator valid while other
    // threads add and remove theirs.
    const auto it = running_.insert(running_.end(), entry.stop);
    lock.unlock();
    try {
      entry.job();
    } catch (const std::exception& e) {  // jobs catch their own; this is a last line
      log::log(log::Level::error, "tavro::rt", std::string("a blocking job threw: ") + e.what());
    } catch (...) {
      log::log(log::Level::error, "tavro::rt", "a blocking job threw");
    }
    // Destroys what the job captured before the lock is retaken, so those destructors do not run
    // under mu_.
    entry.job = nullptr;
    lock.lock();
    running_.erase(it);
  }
}

}  // namespace tavro::rt::detail
