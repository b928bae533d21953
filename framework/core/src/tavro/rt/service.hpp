#pragma once

// detail::RuntimeService: what a Runtime keeps inside its io_context, so that code holding only
// an executor can reach it: the gate that refuses new work after shutdown, the blocking pool and
// the waiting pool.

#include <asio/execution_context.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "tavro/rt/executor.hpp"

namespace tavro::rt::detail {

// Threads that run blocking jobs in submission order, started on demand: a job queued while no
// thread is idle starts one more, until `max_threads` run. A thread that finishes its job stays
// for the next one (idle threads linger until the pool stops); none is started before the first
// job, so a short program that blocks little starts few threads.
class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  BlockingPool() = default;
  ~BlockingPool() { stop(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Lets the pool take jobs, with at most `max_threads` threads marked as owned by `owner`.
  void start(std::size_t max_threads, const void* owner);

  // Queues a job whose stop flag is `stop`, starting a thread when every one is busy and the
  // maximum allows. False when the pool no longer takes work (or was never started, or no thread
  // could be started for it); the job is then destroyed unrun.
  bool submit(Job job, std::stop_source stop);

  // How many threads the pool has started so far.
  std::size_t started() const;
  // How many of them wait for a job.
  std::size_t idle() const;
  // How many jobs wait for a thread.
  std::size_t queued() const;

  // Refuses new jobs, drops the queued ones unrun (destroying them), requests stop on the
  // running ones and waits for them to return. Idempotent.
  void stop();

 private:
  struct Entry {
    Job job;
    std::stop_source stop;
  };
  void run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::size_t max_threads_ = 0;
  std::size_t idle_ = 0;  // threads inside cv_.wait, woken or not
  std::deque<Entry> queue_;
  std::list<std::stop_source> running_;
  std::mutex join_mu_;
  std::vector<std::thread> threads_;  // grows under mu_ while not stopping_
  const void* owner_ = nullptr;
};

class RuntimeService : public asio::execution_context::service {
 public:
  inline static asio::execution_context::id id;

  explicit RuntimeService(asio::execution_context& ctx) : service(ctx) {}

  // The service of the runtime that owns ex's execution context; nullptr for an executor of a
  // context that no Runtime made.
  static RuntimeService* find(const Executor& ex);

  // Runs f (which must not run task code) unless the gate is closed; says whether it ran.
  template <class F>
  bool if_open(F&& f) {
    std::shared_lock lock(gate_);
    if (closed_) return false;
    f();
    return true;
  }
  void close() {
    std::unique_lock lock(gate_);
    closed_ = true;
  }

  // Which of the two pools a job goes to: `blocking` for work that keeps its thread busy (disk,
  // SQLite, parsing), `waiting` for work that spends its time waiting on the outside (a network
  // transfer, a name lookup). Each has its own threads and its own maximum, so waits never queue
  // behind busy work and busy work is never crowded out by waits.
  enum class Pool : std::uint8_t { blocking, waiting };

  BlockingPool& pool() { return pool_; }
  BlockingPool& waiting_pool() { return waiting_pool_; }
  BlockingPool& pool(Pool which) { return which == Pool::waiting ? waiting_pool_ : pool_; }

  // Stops both pools (see BlockingPool::stop).
  void stop_pools() {
    pool_.stop();
    waiting_pool_.stop();
  }

 private:
  void shutdown() override { stop_pools(); }

  std::shared_mutex gate_;
  bool closed_ = false;
  BlockingPool pool_;
  BlockingPool waiting_pool_;
};

// Which runtime, if any, the calling thread belongs to (as a worker or a blocking thread).
enum class ThreadRole { none, worker, blocking };
void set_thread_role(ThreadRole role, const void* owner);
ThreadRole thread_role();
const void* thread_owner();

}  // namespace tavro::rt::detail
