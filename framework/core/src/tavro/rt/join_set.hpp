#pragma once

// JoinSet<T>: a set of spawned tasks whose results are taken in the order the tasks finish.
// Destroying the set aborts the tasks still in it (they end at their next await point; nobody
// waits for them).

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavro/rt/completion.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::rt {

template <class T>
class JoinSet {
 public:
  JoinSet() : core_(std::make_shared<Core>()) {}
  ~JoinSet() { abort_all(); }
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;
  JoinSet(JoinSet&& o) noexcept : core_(std::exchange(o.core_, std::make_shared<Core>())) {}
  JoinSet& operator=(JoinSet&& o) noexcept {
    if (this != &o) {
      abort_all();
      core_ = std::exchange(o.core_, std::make_shared<Core>());
    }
    return *this;
  }

  // Spawns task into the set; the handle aborts just this task.
  AbortHandle spawn(Executor ex, Task<T> task) {
    auto handle = rt::spawn(std::move(ex), std::move(task));
    auto st = detail::HandleAccess::state(handle);
    {
      std::lock_guard lock(core_->mu);
      core_->running.emplace(st.get(), st);
    }
    st->on_finish([weak = std::weak_ptr<Core>(core_), key = st.get()] {
      if (auto core = weak.lock()) core->finished(key);
    });
    return handle.abort_handle();
  }

  // The result of the next task to finish, nullopt when the set is empty. Cancelling the
  // waiting task ends this as cancelled; no result is lost.
  Task<std::optional<std::expected<T, JoinError>>> join_next() { return next(core_); }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(core_->mu);
    return core_->running.size() + core_->done.size();
  }

  // Aborts every task that has not finished; they stay in the set and join_next reports them.
  void abort_all() {
    std::vector<std::shared_ptr<detail::TaskState<T>>> running;
    {
      std::lock_guard lock(core_->mu);
      for (auto& [key, st] : core_->running) running.push_back(st);
    }
    for (auto& st : running) st->abort();
  }

 private:
  struct Core {
    std::mutex mu;
    std::unordered_map<const detail::TaskCore*, std::shared_ptr<detail::TaskState<T>>> running;
    std::deque<std::shared_ptr<detail::TaskState<T>>> done;  // in finishing order
    std::vector<std::shared_ptr<detail::Completion<bool>>> waiters;

    void finished(const detail::TaskCore* key) {
      std::vector<std::shared_ptr<detail::Completion<bool>>> wake;
      {
        std::lock_guard lock(mu);
        auto it = running.find(key);
        if (it == running.end()) return;
        done.push_back(std::move(it->second));
        running.erase(it);
        wake.swap(waiters);
      }
      for (auto& w : wake) w->finish(true);
    }
  };

  static Task<std::optional<std::expected<T, JoinError>>> next(std::shared_ptr<Core> core) {
    for (;;) {
      std::shared_ptr<detail::TaskState<T>> st;
      std::shared_ptr<detail::Completion<bool>> wait;
      {
        std::lock_guard lock(core->mu);
        if (!core->done.empty()) {
          st = std::move(core->done.front());
          core->done.pop_front();
        } else if (!core->running.empty()) {
          wait = std::make_shared<detail::Completion<bool>>();
          core->waiters.push_back(wait);
        }
      }
      if (st) co_return st->take_result();
      if (!wait) co_return std::nullopt;
      if (!co_await wait->wait([](detail::Completion<bool>& c) { c.finish(false); })) {
        detail::throw_cancelled();
      }
    }
  }

  std::shared_ptr<Core> core_;
};

}  // namespace tavro::rt
