#pragma once

// System notifications through libnotify. `show` may be called from any thread; the notification
// is always shown from the main thread (libnotify is initialised there once, with the display
// name). A refusal is logged as "couldn't show a notification: {}" (target
// `tavro::notifications`). With a click callback, `show` hands the notice over and succeeds at
// once (a refusal is only logged); without one, the caller waits for the service's answer and
// gets a refusal as its error text. On the main thread `show` answers directly either way. A
// click on the notification (its "default" action) runs the callback once, on the main thread;
// any other ending drops it unrun. Each notification is kept until the service reports it
// closed, because its action answer comes through the object.

#include <string>

#include "tavro/notifier/notifier.hpp"

namespace tavro::desktop::services {

class NativeNotifier final : public notifier::Notifier {
 public:
  explicit NativeNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  std::expected<void, std::string> show(notifier::Notice notice,
                                        notifier::OnClick on_click) override;

 private:
  std::string app_name_;
};

// The main-thread part of `show`, for callers already on the main thread.
std::expected<void, std::string> show_on_main_thread(const std::string& app_name,
                                                     const notifier::Notice& notice,
                                                     notifier::OnClick on_click);

}  // namespace tavro::desktop::services
