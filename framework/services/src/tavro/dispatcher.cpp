#include "tavro/dispatcher.hpp"

#include <fmt/core.h>

#include "tavro/log.hpp"

namespace tavro::dispatcher {

std::vector<Dispatcher::Shared> Dispatcher::listeners_of(TypeId type) const {
  // Copy the list under the read lock and release it before any listener runs, so a listener
  // may register listeners or dispatch further events.
  const std::shared_lock lock(listeners_mutex_);
  const auto it = listeners_.find(type);
  return it == listeners_.end() ? std::vector<Shared>{} : it->second;
}

void Dispatcher::record(std::string name, std::shared_ptr<const void> event, TypeId type) {
  const std::scoped_lock lock(recorded_mutex_);
  recorded_.push_back({std::move(name), std::move(event), type});
}

void Dispatcher::log_failure(std::string_view type, const Error& error) {
  log::log(log::Level::error, "tavro::events",
           fmt::format("a listener for {} failed: {}", type, error.display()));
}

void log_outside_runtime(std::string_view type) {
  log::log(log::Level::error, "tavro::events",
           fmt::format("dispatch_background({}) called outside the async runtime; the event was "
                       "dropped",
                       type));
}

}  // namespace tavro::dispatcher
