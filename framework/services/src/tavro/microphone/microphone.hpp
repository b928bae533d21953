#pragma once

// The microphone service: one recording at a time, owned by the page (client id) that started
// it, and the folder recordings are written to. App::prepare sets the folder; the desktop layer
// binds a recorder when recording is part of the build. This class is also the recorder of a
// build without one: every recording is refused with kNoRecorder, so the page is never told a
// recording runs when none does.
//
// Threads: any. `start` may block (opening the device); the routes run it on the blocking pool.
// The folder has its own lock; a recorder keeps its recording state behind a lock of its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/event.hpp"
#include "tavro/files/chosen.hpp"
#include "tavro/platform/paths.hpp"

namespace tavro::microphone {

// The "recordings" folder in the application's data folder; none without a home folder.
[[nodiscard]] inline std::optional<std::filesystem::path> recordings_dir(std::string_view name) {
  auto dir = platform::app_dir(name);
  if (!dir) return std::nullopt;
  return *dir / "recordings";
}

inline constexpr std::string_view kNoRecorder = "this build cannot record audio yet";

// A recording taken from its page: mono 16-bit samples at `sample_rate`.
struct Recording {
  std::string client;
  std::uint32_t sample_rate = 16'000;
  std::vector<std::int16_t> samples;
};

class Microphone {
 public:
  virtual ~Microphone() = default;

  // Sets the folder unless one is set already.
  void default_recordings_dir(std::optional<std::filesystem::path> dir) {
    const std::lock_guard lock(mutex_);
    if (!recordings_) recordings_ = std::move(dir);
  }
  [[nodiscard]] std::optional<std::filesystem::path> recordings() const {
    const std::lock_guard lock(mutex_);
    return recordings_;
  }

  // Starts recording for `client`, stopping by itself after `max_seconds` when given; reports
  // to that page on the bus as "tavro:microphone". An error text when it cannot ("the
  // microphone is already recording" while one runs).
  virtual std::expected<void, std::string> start(std::string client,
                                                 std::optional<std::uint32_t> max_seconds,
                                                 event::EventBus bus) {
    (void)client, (void)max_seconds, (void)bus;
    return std::unexpected(std::string(kNoRecorder));
  }
  // Takes `client`'s recording away from the recorder, or says why there is none.
  virtual std::expected<Recording, std::string> take(std::string_view client) {
    (void)client;
    return std::unexpected(std::string(kNoRecorder));
  }
  // Stops a taken recording, writes it as a WAV file into the recordings folder and grants it
  // as a chosen file of kind "open".
  virtual std::expected<files::ChosenFile, std::string> finish_recording(Recording recording) {
    (void)recording;
    return std::unexpected(std::string(kNoRecorder));
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> recordings_;
};

}  // namespace tavro::microphone
