#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/error.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/type_name.hpp"

namespace tavro::dispatcher {

// A dispatched event as a listener sees it: its type and a reference to the value. The listener
// checks the type and converts with as<E>().
class EventRef {
 public:
  template <class E>
  explicit EventRef(const E& event) : type_(TypeId::of<E>()), value_(&event) {}

  [[nodiscard]] TypeId type() const { return type_; }
  template <class E>
  [[nodiscard]] const E* as() const {
    return type_ == TypeId::of<E>() ? static_cast<const E*>(value_) : nullptr;
  }

 private:
  TypeId type_;
  const void* value_;
};

using Listener =
    std::function<asio::awaitable<std::expected<void, Error>>(EventRef event, Ctx ctx)>;

// Delivers typed in-process events to the listeners registered for exactly that type, one after
// another. Unrelated to the page-facing event bus. With recording on, events are kept instead of
// delivered, for tests and tools.
class Dispatcher {
 public:
  struct Recorded {
    std::string type_name;
    std::shared_ptr<const void> event;
    TypeId type;
  };

  template <class E>
  void listen(Listener listener) {
    const std::unique_lock lock(listeners_mutex_);
    listeners_[TypeId::of<E>()].push_back(std::make_shared<Listener>(std::move(listener)));
  }

  void set_recording(bool on) { recording_.store(on); }
  [[nodiscard]] std::vector<Recorded> recorded() const {
    const std::scoped_lock lock(recorded_mutex_);
    return recorded_;
  }

  // Hands `event` to the Dispatcher bound in ctx's container (none bound: dropped silently).
  // Listeners run in registration order; the first failure stops the rest and is logged. The
  // operation itself always completes normally.
  template <class E>
  static asio::awaitable<void> dispatch(E event, Ctx ctx) {
    auto self = ctx.resolve<Dispatcher>();
    if (!self) {
      co_return;
    }
    if (self->recording_.load()) {
      self->record(std::string(type_name<E>()), std::make_shared<const E>(std::move(event)),
                   TypeId::of<E>());
      co_return;
    }
    for (const auto& listener : self->listeners_of(TypeId::of<E>())) {
      auto outcome = co_await (*listener)(EventRef(event), ctx);
      if (!outcome) {
        log_failure(type_name<E>(), outcome.error());
        co_return;
      }
    }
  }

 private:
  using Shared = std::shared_ptr<Listener>;

  [[nodiscard]] std::vector<Shared> listeners_of(TypeId type) const;
  void record(std::string name, std::shared_ptr<const void> event, TypeId type);
  static void log_failure(std::string_view type, const Error& error);

  std::atomic<bool> recording_{false};
  mutable std::mutex recorded_mutex_;
  std::vector<Recorded> recorded_;
  mutable std::shared_mutex listeners_mutex_;
  std::unordered_map<TypeId, std::vector<Shared>> listeners_;
};

// "dispatch_background(<type>) called outside the async runtime; the event was dropped".
void log_outside_runtime(std::string_view type);

// Dispatches `event` in a task of its own on `executor`, without waiting for it.
template <class E>
void dispatch_background(rt::Executor executor, E event, Ctx ctx) {
  (void)rt::spawn(executor, Dispatcher::dispatch(std::move(event), std::move(ctx)));
}

// The same on the calling thread's runtime. Outside a runtime nothing is spawned and the event
// is dropped with an error line.
template <class E>
void dispatch_background(E event, Ctx ctx) {
  auto executor = rt::current_executor();
  if (!executor) {
    log_outside_runtime(type_name<E>());
    return;
  }
  dispatch_background(*executor, std::move(event), std::move(ctx));
}

}  // namespace tavro::dispatcher
