/*
 * Answers what a window may do and what the application is, and ends the work a window leaves
 * behind when it is hidden or closed. The hooks look up the microphone and the assistants in the
 * container on each call and do nothing where one is not bound. Hiding differs from closing in
 * that the page still exists, so it is told through the event bus. The two replies are built from
 * the window, the command registry and the runner passed in; no state is kept between calls.
 */
#include "tavro/shell/window_hooks.hpp"

#include <algorithm>
#include <set>

#include "tavro/assistant/assistants.hpp"
#include "tavro/microphone/microphone.hpp"
#include "tavro/platform/paths.hpp"
#include "tavro/text.hpp"

namespace tavro::shell {

std::string app_identifier(const std::optional<std::string>& configured, std::string_view name) {
  // A configured identifier wins even when it is an empty string; only an absent one falls back to
  // the slug.
  if (configured) return *configured;
  return platform::slug(name);
}

void forget_window_recording(const Ctx& ctx, std::string_view label) {
  // Closing the window drops its recording without telling anybody.
  if (auto mic = ctx.resolve<microphone::Microphone>()) {
    (void)mic->stop_for_windows(std::vector{std::string(label)});
  }
}

void end_window_turns(const Ctx& ctx, const std::vector<std::string>& clients) {
  // The conversations stay; a turn whose page is gone has nobody to answer.
  auto assistants = ctx.resolve<assistant::Assistants>();
  if (!assistants) return;
  // Ids are trimmed before the lookup, and the result of each stop is dropped, so one page's
  // outcome doesn't keep the others from being stopped.
  for (const auto& client : clients)
    (void)assistants->stop(std::string(text::trim_unicode(client)));
}

void stop_recording_on_hide(const Ctx& ctx, const event::EventBus& bus, std::string_view label) {
  auto mic = ctx.resolve<microphone::Microphone>();
  if (!mic) return;
  // Holds a client id only when a recording was stopped, so hiding a window that wasn't recording
  // sends no event.
  if (auto client = mic->stop_for_windows(std::vector{std::string(label)})) {
    report_hidden_recordings(bus, {*client});
  }
}

void report_hidden_recordings(const event::EventBus& bus, const std::vector<std::string>& clients) {
  for (const auto& client : clients) {
    // An emit failure is dropped: the page learns of the end on its next poll or not at all.
    (void)bus.emit_to(client, event::names::microphone,
                      event::MicrophoneFailed{std::string(kRecordingHidden)});
  }
}

}  // namespace tavro::shell

namespace tavro::shell::router {

std::optional<protocol::WindowAbilities> window_abilities(
    const WindowRef& window, const command::CommandRegistry* registry) {
  std::optional<protocol::WindowAbilities> part;
  if (window.scope.only || !window.scope.deny.empty()) {
    part = protocol::WindowAbilities{window.scope.only, window.scope.deny};
  }
  // From here on the window is read-only and gets a part even when it has no lists of its own or
  // the registry is null.
  if (!window.read_only) return part;
  if (!part) part.emplace();
  if (registry == nullptr) return part;
  std::set<std::string_view> live;
  std::vector<const command::Command*> commands;
  for (const auto& name : registry->names()) {
    const command::Command* c = registry->find(name);
    if (c == nullptr) continue;
    commands.push_back(c);
    if (c->is_live()) {
      if (const auto a = c->ability()) live.insert(*a);
    }
  }
  std::set<std::string_view> denied;  // byte order, once each
  // Needs the finished live set, hence a second pass. With live "a" using "notes", and "b" using
  // "notes" and "c" using "files" both not live, only "files" is denied.
  for (const command::Command* c : commands) {
    const auto a = c->ability();
    if (!c->is_live() && a && !live.contains(*a)) denied.insert(*a);
  }
  for (const auto a : denied) part->deny.emplace_back(a);
  return part;
}

Reply serve_abilities(const WindowRef& window, const command::CommandRegistry* registry) {
  return protocol::respond_abilities(
      {.loaded = true, .ability = "*", .masked = {}, .window = window_abilities(window, registry)});
}

Reply serve_about(const Runner& runner) {
  return protocol::respond_value(runner.about);
}

}  // namespace tavro::shell::router
