#pragma once

// The events other threads post to the main loop (`UserEvent`): window commands, menu clicks, a
// second launch, the tray, Quick Look, menu state, locale changes and the diagnostics window
// list. `dispatch` posts one through `desktop::post`; the loop's handler (loop.hpp) carries it
// out on the main thread. A value with no GTK in it, so any thread may build and post one.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tavro/platform/windows.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/window/config.hpp"

namespace tavro::desktop {

// Where a command goes: a window id, a label, or (none) the window that last had focus.
using Target = std::variant<std::monostate, std::uint64_t, std::string>;

// A rectangle in logical points (the tray icon's anchor).
struct Anchor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

enum class PopoverAction : std::uint8_t { show = 0, hide = 1, toggle = 2 };

struct UserEvent {
  struct Command {
    Target target;
    platform::WindowCommand command;
  };
  struct Open {
    window::WindowConfig config;
  };
  struct Menu {
    std::string id;
  };
  struct SecondInstance {
    std::string text;
  };
  struct Badge {
    std::uint32_t count = 0;
  };
  struct TrayClick {
    Anchor anchor;
  };
  struct Popover {
    PopoverAction action = PopoverAction::show;
  };
  struct Quit {};
  struct QuickLook {
    std::optional<std::uint64_t> owner;
    std::optional<std::string> route;
  };
  struct QuickLookBlur {};
  struct MenuState {
    std::string id;
  };
  struct LocaleChanged {};
  struct WindowsSeen {
    rt::Sender<platform::Seen> reply;
  };

  std::variant<Command, Open, Menu, SecondInstance, Badge, TrayClick, Popover, Quit, QuickLook,
               QuickLookBlur, MenuState, LocaleChanged, WindowsSeen>
      value;
};

// Posts the event to the main loop's handler; false (the event dropped) once the loop has ended.
bool dispatch(UserEvent event);

}  // namespace tavro::desktop
