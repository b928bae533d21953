#include "tavro/desktop/services/notifier.hpp"

#include <fmt/format.h>
#include <libnotify/notify.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "tavro/desktop/main_thread.hpp"
#include "tavro/log.hpp"

namespace tavro::desktop::services {

namespace {

constexpr std::string_view kTarget = "tavro::notifications";
constexpr std::string_view kClosing = "the application is closing";
constexpr std::chrono::seconds kAnswerWait{30};

std::string refused(std::string reason) {
  log::log(log::Level::warn, kTarget, fmt::format("couldn't show a notification: {}", reason));
  return reason;
}

void on_default(NotifyNotification* /*notification*/, char* /*action*/, gpointer data) {
  auto* click = static_cast<notifier::OnClick*>(data);
  // Run once: an emptied callback stays empty for a repeated answer.
  if (auto run = std::exchange(*click, nullptr)) run();
}

void on_closed(NotifyNotification* notification, gpointer /*data*/) {
  g_object_unref(notification);
}

}  // namespace

std::expected<void, std::string> show_on_main_thread(const std::string& app_name,
                                                     const notifier::Notice& notice,
                                                     notifier::OnClick on_click) {
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return std::unexpected(refused("the notification library didn't start"));
  }
  NotifyNotification* notification = notify_notification_new(
      notice.title.c_str(), notice.body ? notice.body->c_str() : nullptr, nullptr);
  if (on_click) {
    notify_notification_add_action(
        notification, "default", "Open", on_default, new notifier::OnClick(std::move(on_click)),
        +[](gpointer data) { delete static_cast<notifier::OnClick*>(data); });
  }
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(notification);
    return std::unexpected(refused(std::move(reason)));
  }
  g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
  return {};
}

std::expected<void, std::string> NativeNotifier::show(notifier::Notice notice,
                                                      notifier::OnClick on_click) {
  if (on_main_thread()) return show_on_main_thread(app_name_, notice, std::move(on_click));
  if (on_click) {
    // A notice with a click answer is handed over at once; a refusal is logged there.
    const bool posted =
        post([name = app_name_, notice = std::move(notice), click = std::move(on_click)]() mutable {
          (void)show_on_main_thread(name, notice, std::move(click));
        });
    if (!posted) return std::unexpected(refused(std::string(kClosing)));
    return {};
  }
  // Without one the caller learns whether the notice was shown; the main thread never waits.
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = done->get_future();
  const bool posted = post([done, name = app_name_, notice = std::move(notice)] {
    done->set_value(show_on_main_thread(name, notice, nullptr));
  });
  if (!posted) return std::unexpected(refused(std::string(kClosing)));
  // Bounded: work still queued when the main loop ends is never run.
  if (answer.wait_for(kAnswerWait) != std::future_status::ready) {
    return std::unexpected(refused(std::string(kClosing)));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The work was dropped unrun.
    return std::unexpected(refused(std::string(kClosing)));
  }
}

}  // namespace tavro::desktop::services
