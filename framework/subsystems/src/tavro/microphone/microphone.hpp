#pragma once

// The microphone service: one recording at a time, owned by the window that started it, read
// from an `Input` and written as a WAV file into the recordings folder, where it is granted to
// the page as a chosen file of kind "open". While it runs, a watch task reports the level to
// the recording's page ("tavro:microphone") about 15 times a second and stops it at its limit.
// Bound only by an application that records; the routes answer that there is no microphone
// otherwise.
//
// Recordings hold the user's voice: the folder is private (0700, in the user's runtime folder)
// and each file is created new under a random name, never through a symbolic link.
//
// Threads: any. Three locks: the state (the current recording), the folder, and each buffer's;
// the only nesting is state, then buffer. `start` calls `Input::start` under the state lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavro/event.hpp"
#include "tavro/files/chosen.hpp"
#include "tavro/files/registry.hpp"
#include "tavro/microphone/input.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::microphone {

// "recordings" in the application's private folder under the user's runtime folder (named by
// the application's slug); none when there is no runtime folder.
[[nodiscard]] std::optional<std::filesystem::path> recordings_dir(std::string_view name);

inline constexpr std::uint32_t kDefaultMaxSeconds = 60;
inline constexpr std::chrono::milliseconds kTick{66};
inline constexpr std::chrono::seconds kKeptFor{604'800};

inline constexpr std::string_view kBusy = "the microphone is already recording";
inline constexpr std::string_view kNotRecording = "the microphone isn't recording";
inline constexpr std::string_view kOtherWindow = "another window is recording; only it can stop";
inline constexpr std::string_view kTooShort =
    "the recording was too short to hear anything: keep recording while you speak, then stop";
inline constexpr std::string_view kSilent =
    "the microphone heard nothing at all, not even noise: the system is likely keeping it from "
    "the app. On macOS, allow it in System Settings → Privacy & Security → Microphone (in "
    "development, for the terminal the app runs from)";

// The recording in progress.
struct Recording {
  std::string window;  // only this window may stop or cancel it
  std::string client;  // the page the events go to
  std::chrono::steady_clock::time_point started;
  std::chrono::seconds limit{1};
  std::shared_ptr<Buffer> buffer;
  std::unique_ptr<Capture> capture;
  std::uint64_t id = 0;
};

// The limit of a recording asked for `requested` seconds (none: the maximum): at least 1, at
// most `max_seconds`.
[[nodiscard]] std::chrono::seconds recording_limit(std::optional<std::uint32_t> requested,
                                                   std::uint32_t max_seconds);

class Microphone : public std::enable_shared_from_this<Microphone> {
 public:
  // `max_seconds` of 0 counts as 1. Files are granted in `grants` (none: the process's).
  Microphone(std::shared_ptr<Input> input, std::uint32_t max_seconds = kDefaultMaxSeconds,
             std::shared_ptr<files::Registry> grants = nullptr);

  // Sets the folder unless one is set already.
  void default_recordings_dir(std::optional<std::filesystem::path> dir);
  [[nodiscard]] std::optional<std::filesystem::path> recordings() const;
  [[nodiscard]] std::uint32_t max_seconds() const { return max_seconds_; }

  // Starts recording for `window` (its page `client` gets the events), then sweeps old
  // recordings and watches the new one on the calling thread's runtime. Blocking.
  std::expected<void, std::string> start(std::string window, std::string client,
                                         std::optional<std::uint32_t> seconds, event::EventBus bus);
  // Takes `window`'s recording out of the service.
  std::expected<Recording, std::string> take(std::string_view window);
  // Stops capture and writes the file. Blocking.
  std::expected<files::ChosenFile, std::string> write(Recording recording);
  // Drops the recording of any of `windows`; the page it belonged to, or none.
  std::optional<std::string> stop_for_windows(std::span<const std::string> windows);
  // Deletes recordings older than seven days. Blocking.
  void sweep_recordings() const;

 private:
  friend rt::Task<void> watch_recording(std::shared_ptr<Microphone> mic, event::EventBus bus,
                                        std::uint64_t id);

  std::shared_ptr<Input> input_;
  std::uint32_t max_seconds_;
  std::shared_ptr<files::Registry> grants_;
  mutable std::mutex dir_mutex_;
  std::optional<std::filesystem::path> dir_;
  std::mutex state_mutex_;
  std::optional<Recording> current_;
  std::uint64_t next_id_ = 0;  // under the state lock
};

// Writes a taken recording on the blocking pool.
rt::Task<std::expected<files::ChosenFile, std::string>> finish_recording(
    std::shared_ptr<Microphone> mic, Recording recording);

// Ticks every 66 ms while recording `id` runs: level events, the input's failure, the limit.
rt::Task<void> watch_recording(std::shared_ptr<Microphone> mic, event::EventBus bus,
                               std::uint64_t id);

}  // namespace tavro::microphone
