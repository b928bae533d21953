#pragma once

// The window registry as the rest of the program sees it: any thread posts a command for a
// window, and the main thread's event loop carries it out later. Posting never waits for the
// command to run; a caller that needs an answer (the PDF export) sends a one-shot channel along
// and waits on its receiving end, so the main thread never waits for a request.
//
// `Windows` is the interface; the desktop layer's backend posts to the native event loop. The
// headless backend (`HeadlessWindows`) keeps what was posted in a queue that its owner (a test,
// a headless mode) drains, and refuses everything once it is closed, as a finished event loop
// does. Thread-safe: one mutex guards the queue and the closed flag, never held while a command
// runs.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavro/error.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/window/pdf_page.hpp"

namespace tavro::platform {

// What a PDF export answers: the file's bytes, or why there are none.
using PdfAnswer = std::variant<Bytes, std::string>;
// The sending end of a PDF export's one-shot answer channel. Dropping it unanswered closes the
// channel, which is how a window that makes no PDF answers.
using PdfReply = rt::Sender<PdfAnswer>;

// One thing to do to a window, on the main thread.
struct WindowCommand {
  struct Minimize {
    friend bool operator==(const Minimize&, const Minimize&) = default;
  };
  struct ToggleMaximize {
    friend bool operator==(const ToggleMaximize&, const ToggleMaximize&) = default;
  };
  struct ToggleFullscreen {
    friend bool operator==(const ToggleFullscreen&, const ToggleFullscreen&) = default;
  };
  struct Close {
    friend bool operator==(const Close&, const Close&) = default;
  };
  struct Focus {
    friend bool operator==(const Focus&, const Focus&) = default;
  };
  struct Show {
    friend bool operator==(const Show&, const Show&) = default;
  };
  struct Hide {
    friend bool operator==(const Hide&, const Hide&) = default;
  };
  struct Center {
    friend bool operator==(const Center&, const Center&) = default;
  };
  struct SetTitle {
    std::string title;
    friend bool operator==(const SetTitle&, const SetTitle&) = default;
  };
  // The inner size in logical points.
  struct SetSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const SetSize&, const SetSize&) = default;
  };
  struct Print {
    friend bool operator==(const Print&, const Print&) = default;
  };
  // Renders the page to PDF and sends the bytes or an error text into `reply`.
  struct Pdf {
    window::PdfPage page;
    PdfReply reply;
  };

  std::variant<Minimize, ToggleMaximize, ToggleFullscreen, Close, Focus, Show, Hide, Center,
               SetTitle, SetSize, Print, Pdf>
      value;
};

// The Quick Look window's request: show `route` beside the window `owner`, or hide (no route).
struct QuickLook {
  std::optional<std::string> route;
  std::optional<std::uint64_t> owner;
  friend bool operator==(const QuickLook&, const QuickLook&) = default;
};

// One window as the main thread saw it, for the diagnostics report.
struct WindowSeen {
  std::string label;
  std::optional<std::string> route;
  bool shown = false;
  bool focused = false;
  friend bool operator==(const WindowSeen&, const WindowSeen&) = default;
};
// The main thread's windows and screens.
struct Seen {
  std::vector<WindowSeen> windows;
  std::vector<double> scales;  // the connected screens' scale factors, in screen order
  std::optional<bool> dark_mode;
  std::optional<std::string> web_engine;  // the running web engine's version, as "2.44.1"
  friend bool operator==(const Seen&, const Seen&) = default;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // Posts a command for the window with `label`; no label (or one that names no window) means
  // the window that last had focus. False when the event loop takes no more events.
  virtual bool command(std::optional<std::string> label, WindowCommand cmd) = 0;
  // Posts a command for the window with this native id. False as above.
  virtual bool command_on(std::uint64_t native_id, WindowCommand cmd) = 0;
  // Asks the event loop to end the application; whether it took the request.
  virtual bool quit() = 0;
  // Posts a Quick Look request. False as above.
  virtual bool quick_look(QuickLook request) = 0;
  // Asks the main thread for its windows; the snapshot goes into `reply`. False as above.
  virtual bool window_list(rt::Sender<Seen> reply) = 0;
};

// The backend without a display.
class HeadlessWindows final : public Windows {
 public:
  // One posted request, with its target: a label (or none) for `command`, an id for
  // `command_on`.
  struct Posted {
    std::variant<std::monostate, std::string, std::uint64_t> target;
    std::variant<WindowCommand, QuickLook, rt::Sender<Seen>, std::monostate> what;  // quit
  };

  bool command(std::optional<std::string> label, WindowCommand cmd) override;
  bool command_on(std::uint64_t native_id, WindowCommand cmd) override;
  bool quit() override;
  bool quick_look(QuickLook request) override;
  bool window_list(rt::Sender<Seen> reply) override;

  // Everything posted since the last call, in posting order.
  [[nodiscard]] std::vector<Posted> take();
  // From now on every post is refused; what is queued is dropped (a PDF reply closes unanswered).
  void close();

 private:
  bool post(Posted posted);

  std::mutex mutex_;
  std::vector<Posted> posted_;
  bool closed_ = false;
};

}  // namespace tavro::platform
