#pragma once

// The microphone service as App::prepare meets it: the folder recordings are written to. The
// desktop layer binds it when recording is part of the build (it is not yet).

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "tavro/platform/paths.hpp"

namespace tavro::microphone {

// The "recordings" folder in the application's data folder; none without a home folder.
[[nodiscard]] inline std::optional<std::filesystem::path> recordings_dir(std::string_view name) {
  auto dir = platform::app_dir(name);
  if (!dir) return std::nullopt;
  return *dir / "recordings";
}

class Microphone {
 public:
  // Sets the folder unless one is set already.
  void default_recordings_dir(std::optional<std::filesystem::path> dir) {
    const std::lock_guard lock(mutex_);
    if (!recordings_) recordings_ = std::move(dir);
  }
  [[nodiscard]] std::optional<std::filesystem::path> recordings() const {
    const std::lock_guard lock(mutex_);
    return recordings_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> recordings_;
};

}  // namespace tavro::microphone
