#pragma once

// The desktop's clipboard as the page's "/__sys/clipboard.*" routes use it: text in and out, and
// a PNG image in. The desktop layer supplies the real clipboard (it runs its work on the main
// thread and answers the awaiting task); a build without it has the headless one, which refuses
// every call with kNoClipboard, so the page is never told that something was copied when
// nothing was.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/rt/executor.hpp"

namespace tavro::platform {

inline constexpr std::string_view kNoClipboard = "this build has no clipboard yet";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, or why there is none.
  virtual rt::Task<std::expected<std::string, std::string>> read_text() = 0;
  virtual rt::Task<std::expected<void, std::string>> write_text(std::string text) = 0;
  // Decodes the PNG ("not a PNG: {}" when it is none) and puts the image on the clipboard.
  virtual rt::Task<std::expected<void, std::string>> write_png(std::vector<std::uint8_t> png) = 0;
};

class HeadlessClipboard final : public Clipboard {
 public:
  rt::Task<std::expected<std::string, std::string>> read_text() override;
  rt::Task<std::expected<void, std::string>> write_text(std::string text) override;
  rt::Task<std::expected<void, std::string>> write_png(std::vector<std::uint8_t> png) override;
};

}  // namespace tavro::platform
