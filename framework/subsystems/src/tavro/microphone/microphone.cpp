/*
 * Runs at most one microphone recording at a time and turns it into a private WAV file that is
 * then granted for opening. `start` puts the recording into `current_` and spawns a watcher that
 * reports the level, capture errors and the end of the allowed time. A recording leaves `current_`
 * through `take`, `stop_for_windows` or the watcher, each under the state lock, so whichever comes
 * first owns it and the others find it gone. Writing goes through `finish_recording`, which moves
 * the file work to the blocking pool.
 */
#include "tavro/microphone/microphone.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "tavro/microphone/wav.hpp"
#include "tavro/platform/fd.hpp"
#include "tavro/platform/files.hpp"
#include "tavro/platform/paths.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/security.hpp"

namespace tavro::microphone {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackName = "tavro-app";

std::string system_text(const std::error_code& ec) {
  return ec.message();
}

// "recording-{ms since the epoch}-{8 random hex digits}.wav".
std::string file_name() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch would give a negative count and a second dash in the name; it
  // counts as 0.
  const auto ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  return fmt::format("recording-{}-{}.wav", ms, security::random_token().substr(0, 8));
}

// One sample other than zero is enough to pass, and an empty list does not count as silent.
bool all_zero(const std::vector<float>& samples) {
  return !samples.empty() && std::ranges::all_of(samples, [](float s) { return s == 0.0f; });
}

rt::Task<void> sweep_in_background(std::shared_ptr<const Microphone> mic) {
  // The lambda holds the service by shared pointer, so it lives until the sweep on the blocking
  // pool is done.
  auto sweep = [mic] { mic->sweep_recordings(); };
  co_await rt::blocking(std::move(sweep));
}

}  // namespace

std::optional<fs::path> recordings_dir(std::string_view name) {
  auto root = platform::runtime_dir();
  if (!root) return std::nullopt;
  return *root / platform::slug(name) / "recordings";
}

// With a maximum of 300, no request gives 300 s, a request of 0 gives 1 s and one of 900 gives 300
// s. A maximum of 0 counts as 1, which keeps the bounds of the clamp in order.
std::chrono::seconds recording_limit(std::optional<std::uint32_t> requested,
                                     std::uint32_t max_seconds) {
  const std::uint32_t max = std::max(max_seconds, 1u);
  const std::uint32_t r = requested.value_or(max);
  return std::chrono::seconds(std::clamp(r, 1u, max));
}

Microphone::Microphone(std::shared_ptr<Input> input, std::uint32_t max_seconds,
                       std::shared_ptr<files::Registry> grants)
    : input_(std::move(input)),
      max_seconds_(std::max(max_seconds, 1u)),
      grants_(std::move(grants)) {}

void Microphone::default_recordings_dir(std::optional<fs::path> dir) {
  const std::lock_guard lock(dir_mutex_);
  // The first folder given stays; passing none leaves the place open for a later call.
  if (!dir_) dir_ = std::move(dir);
}

std::optional<fs::path> Microphone::recordings() const {
  const std::lock_guard lock(dir_mutex_);
  return dir_;
}

std::expected<void, std::string> Microphone::start(std::string window, std::string client,
                                                   std::optional<std::uint32_t> seconds,
                                                   event::EventBus bus) {
  std::uint64_t id = 0;
  {
    // The lock is held while capture begins, so two calls can't both find the service idle. A
    // failed start leaves `current_` empty and uses up no id.
    const std::lock_guard lock(state_mutex_);
    if (current_) return std::unexpected(std::string(kBusy));
    auto buffer = std::make_shared<Buffer>();
    auto capture = input_->start(buffer);
    if (!capture) return std::unexpected(std::move(capture.error()));
    id = next_id_++;
    current_.emplace(Recording{
        std::move(window), std::move(client), std::chrono::steady_clock::now(),
        recording_limit(seconds, max_seconds_), std::move(buffer), std::move(*capture), id});
  }
  if (auto ex = rt::current_executor()) {
    // Needs the service to be owned by a shared pointer; each task then keeps it alive until the
    // task ends. The id tells the watcher which recording is its own.
    auto self = shared_from_this();
    (void)rt::spawn(*ex, sweep_in_background(self));
    (void)rt::spawn(*ex, watch_recording(self, std::move(bus), id));
  }
  return {};
}

// A call from another window leaves the recording running. Taking it does not stop capture yet:
// that happens when the recording is written or destroyed.
std::expected<Recording, std::string> Microphone::take(std::string_view window) {
  const std::lock_guard lock(state_mutex_);
  if (!current_) return std::unexpected(std::string(kNotRecording));
  if (current_->window != window) return std::unexpected(std::string(kOtherWindow));
  Recording taken = std::move(*current_);
  current_.reset();
  return taken;
}

// Drops the recording without writing a file and returns its client, or none when no listed window
// was recording.
std::optional<std::string> Microphone::stop_for_windows(std::span<const std::string> windows) {
  std::optional<Recording> dropped;
  {
    const std::lock_guard lock(state_mutex_);
    if (!current_ || std::ranges::find(windows, current_->window) == windows.end()) {
      return std::nullopt;
    }
    dropped.swap(current_);
  }
  // Capture stops as the recording goes, outside the state lock.
  return std::move(dropped->client);
}

std::expected<files::ChosenFile, std::string> Microphone::write(Recording recording) {
  recording.capture.reset();  // the buffer no longer changes
  std::string bytes;
  {
    Buffer& b = *recording.buffer;
    const std::lock_guard lock(b.mutex);
    const std::size_t frames = b.samples.size() / std::max<std::uint16_t>(b.channels, 1);
    // A tenth of a second is the least that is kept: at 48,000 frames per second that is 4,800
    // frames, or 9,600 samples in stereo. Below a rate of 10 the division gives 0, so at least one
    // frame is asked for.
    if (frames < std::max<std::size_t>(b.rate / 10, 1)) {
      return std::unexpected(std::string(kTooShort));
    }
    if (all_zero(b.samples)) return std::unexpected(std::string(kSilent));
    bytes = wav(b.samples, std::max(b.rate, 1u), std::max<std::uint16_t>(b.channels, 1));
    b.samples = {};
  }
  auto dir = recordings();
  if (!dir) dir = recordings_dir(kFallbackName);
  if (!dir) return std::unexpected(std::string("there is no folder for recordings"));
  // The application's folder and its "recordings" folder, both private to the user.
  for (const fs::path& d : {dir->parent_path(), *dir}) {
    // The parent comes first because the second folder is made inside it.
    if (auto ec = platform::make_private_dir(d)) {
      return std::unexpected(fmt::format("{}: {}", d.string(), system_text(ec)));
    }
  }
  // The open fails if the last part of the path is a symbolic link or no folder. The file is then
  // created relative to this descriptor, so a folder put at the same path afterwards does not
  // receive it.
  const platform::Fd folder(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    return std::unexpected(
        fmt::format("{}: {}", dir->string(), system_text({errno, std::system_category()})));
  }
  const std::string name = file_name();
  const fs::path path = *dir / name;
  if (auto written = platform::write_new_file_at(folder.get(), name, bytes, ".recording-", 0600);
      !written) {
    return std::unexpected(fmt::format("{}: {}", path.string(), system_text(written.error())));
  }
  files::Registry& registry = grants_ ? *grants_ : files::run_grants();
  return registry.grant(path, files::ChosenKind::open);
}

void Microphone::sweep_recordings() const {
  const auto dir = recordings();
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Other files in the folder are left alone.
    if (!name.starts_with("recording-") || !name.ends_with(".wav")) continue;
    struct stat st {};
    // `lstat` gives the time of a symbolic link itself, not of its target.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec)
            + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    // A file that can't be removed is skipped without a report; the next sweep tries it again.
    if (now - modified > kKeptFor) fs::remove(entry.path(), ec);
  }
}

rt::Task<std::expected<files::ChosenFile, std::string>> finish_recording(
    std::shared_ptr<Microphone> mic, Recording recording) {
  // A recording can only be moved, since it owns its capture; behind a shared pointer the lambda
  // that carries it can be copied.
  auto shared = std::make_shared<Recording>(std::move(recording));
  std::string failure;
  try {
    auto write = [mic, shared] { return mic->write(std::move(*shared)); };
    co_return co_await rt::blocking(std::move(write));
  } catch (const rt::Cancelled&) {
    // Cancellation passes on to the caller and is not turned into a failed write.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return std::unexpected(fmt::format("the recording wasn't written: {}", failure));
}

rt::Task<void> watch_recording(std::shared_ptr<Microphone> mic, event::EventBus bus,
                               std::uint64_t id) {
  for (bool first = true;; first = false) {
    // The first round runs without a wait, so the client gets a level, or an early capture error,
    // right after the start.
    if (!first) co_await rt::sleep(kTick);
    std::optional<Recording> ended;
    std::string client;
    std::optional<std::string> error;
    float level = 0;
    bool at_limit = false;
    {
      const std::lock_guard lock(mic->state_mutex_);
      auto& current = mic->current_;
      // The id matters when one recording ended and another began during the sleep: the old
      // watcher then stops and leaves the new recording to its own.
      if (!current || current->id != id) co_return;
      client = current->client;
      {
        const std::lock_guard buffer_lock(current->buffer->mutex);
        error = current->buffer->error;
      }
      // An error outranks the time limit, so a failed capture is reported as failed and never
      // written.
      if (!error) {
        const auto elapsed = std::max(std::chrono::steady_clock::now() - current->started,
                                      std::chrono::steady_clock::duration::zero());
        at_limit = elapsed >= current->limit;
      }
      if (error || at_limit) {
        ended.swap(current);  // the state is idle from here on
      } else {
        const std::lock_guard buffer_lock(current->buffer->mutex);
        // Reading resets the level, so each report covers only the time since the one before.
        level = std::exchange(current->buffer->level, 0.0f);
      }
    }
    if (error) {
      ended.reset();  // capture stops
      (void)bus.emit_to(client, event::names::microphone, event::MicrophoneFailed{*error});
      co_return;
    }
    if (at_limit) {
      // No lock is held here and `current_` is already empty, so a new recording can start while
      // this one is being written.
      auto file = co_await finish_recording(mic, std::move(*ended));
      if (file) {
        (void)bus.emit_to(client, event::names::microphone,
                          event::MicrophoneStopped<files::ChosenFile>{*file});
      } else {
        (void)bus.emit_to(client, event::names::microphone,
                          event::MicrophoneFailed{std::move(file.error())});
      }
      co_return;
    }
    // `std::min` would pass a NaN through, because comparisons with it are false; it is reported
    // as full level, as is a level of 1.7.
    if (std::isnan(level)) level = 1.0f;
    (void)bus.emit_to(client, event::names::microphone,
                      event::MicrophoneLevel{std::min(level, 1.0f)});
  }
}

}  // namespace tavro::microphone
