#pragma once

// System notifications, as the page's "/__sys/notify" and the framework ask for them. The
// desktop layer supplies the real notifier; App::prepare binds the default one unless a
// provider bound its own.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::notifier {

struct Notice {
  std::string title;
  std::optional<std::string> body;
};

// Runs at most once, on any thread, when the user clicks the notification.
using OnClick = std::function<void()>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notice; an error text when it cannot. A notice with a click action may be handed
  // over and answered at once, so only a call without one surely learns of a refusal; such a
  // call may wait for the notification service and belongs on the blocking pool.
  virtual std::expected<void, std::string> show(Notice notice, OnClick on_click) = 0;
};

inline constexpr std::string_view kNoNotifications =
    "this build cannot show system notifications yet";

// The notifier of a build without the desktop layer's notifications: every notice is refused
// with kNoNotifications, so nobody is told a notice was shown when none was.
class Unavailable final : public Notifier {
 public:
  std::expected<void, std::string> show(Notice /*notice*/, OnClick /*on_click*/) override {
    return std::unexpected(std::string(kNoNotifications));
  }
};

// The default notifier of this build.
[[nodiscard]] inline std::shared_ptr<Notifier> default_notifier() {
  return std::make_shared<Unavailable>();
}

}  // namespace tavro::notifier
