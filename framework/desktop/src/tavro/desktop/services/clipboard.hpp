#pragma once

// The desktop's clipboard (the CLIPBOARD selection) through GtkClipboard: text in and out and a
// PNG image in, each done on the main thread while the awaiting task waits. Reading gives the
// clipboard's text, never an empty one; an image is decoded with GdkPixbuf's PNG loader first
// ("not a PNG: {}" with the loader's reason), and one whose pixels would take more than the
// decoder's memory limit (64 MiB) is refused before the loader sees it.

#include "tavro/platform/clipboard.hpp"
#include "tavro/rt/channel.hpp"

namespace tavro::desktop::services {

inline constexpr std::string_view kClipboardEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";
inline constexpr std::string_view kNoSystemClipboard =
    "The selected clipboard is not supported with the current system configuration.";

class NativeClipboard final : public platform::Clipboard {
 public:
  rt::Task<std::expected<std::string, std::string>> read_text() override;
  rt::Task<std::expected<void, std::string>> write_text(std::string text) override;
  rt::Task<std::expected<void, std::string>> write_png(std::vector<std::uint8_t> png) override;
};

// The main-thread halves, for callers already on the main thread (and the suites). `read_text`
// answers from GTK's clipboard callback.
void read_text_on_main_thread(rt::Sender<std::expected<std::string, std::string>> reply);
std::expected<void, std::string> write_text_on_main_thread(const std::string& text);
std::expected<void, std::string> write_png_on_main_thread(const std::vector<std::uint8_t>& png);

}  // namespace tavro::desktop::services
