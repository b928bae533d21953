/*
 * Queues window requests for an owner to collect. The posting methods differ only in the `Posted`
 * they build and all pass through `post`. `take` and `close` both swap the queue for an empty one
 * under the same mutex.
 */
#include "tavro/platform/windows.hpp"

#include <utility>

namespace tavro::platform {

bool HeadlessWindows::post(Posted posted) {
  const std::lock_guard lock(mutex_);
  // Tested under the lock that guards the push, so nothing can enter the queue after `close` has
  // emptied it.
  if (closed_) return false;
  posted_.push_back(std::move(posted));
  return true;
}

bool HeadlessWindows::command(std::optional<std::string> label, WindowCommand cmd) {
  Posted p;
  if (label) p.target = std::move(*label);
  p.what = std::move(cmd);
  return post(std::move(p));
}

bool HeadlessWindows::command_on(std::uint64_t native_id, WindowCommand cmd) {
  return post(Posted{native_id, std::move(cmd)});
}

bool HeadlessWindows::quit() {
  // Quit is recognised by `what` holding `std::monostate`; the other posts put a request there.
  return post(Posted{std::monostate{}, std::monostate{}});
}

bool HeadlessWindows::quick_look(QuickLook request) {
  return post(Posted{std::monostate{}, std::move(request)});
}

bool HeadlessWindows::window_list(rt::Sender<Seen> reply) {
  return post(Posted{std::monostate{}, std::move(reply)});
}

std::vector<HeadlessWindows::Posted> HeadlessWindows::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(posted_, {});
}

void HeadlessWindows::close() {
  std::vector<Posted> dropped;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    dropped = std::exchange(posted_, {});
  }
  // `dropped` goes out of scope here, outside the lock: PDF replies close unanswered.
}

}  // namespace tavro::platform
