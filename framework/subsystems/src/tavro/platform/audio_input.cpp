/*
 * Records from the sound server on a thread of its own. Starting the input loads the library's
 * calls, opens a blocking mono stream, notes the format in the buffer and hands stream and buffer
 * to a capture. The capture's thread appends 50 ms chunks under the buffer's lock until the
 * capture is destroyed or a read fails. A failed read leaves its text in the buffer, since the
 * thread has no caller to return it to.
 */
#include "tavro/platform/audio_input.hpp"

#include <fmt/format.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "tavro/platform/loaded_library.hpp"

namespace tavro::platform {

namespace {

struct PulseCalls {
  decltype(&pa_simple_new) open = nullptr;
  decltype(&pa_simple_read) read = nullptr;
  decltype(&pa_simple_free) free = nullptr;
  decltype(&pa_strerror) error_text = nullptr;
};

// The table is loaded once, on the first call, and the outcome is kept: a failed load isn't tried
// again in this process.
std::expected<const PulseCalls*, std::string> pulse() {
  static const auto loaded = [] {
    LoadedLibrary library("libpulse-simple.so.0");
    PulseCalls table{};
    library.bind("pa_simple_new", table.open);
    library.bind("pa_simple_read", table.read);
    library.bind("pa_simple_free", table.free);
    library.bind("pa_strerror", table.error_text);  // from libpulse, which it depends on
    return library.result(table);
  }();
  return kept_table(loaded);
}

constexpr std::uint32_t kRate = 16'000;
constexpr std::size_t kChunk = kRate / 20;  // 50 ms: how long stopping may wait for a read

class PulseCapture final : public microphone::Capture {
 public:
  // The thread's function holds its own share of the buffer, so the buffer lives at least as long
  // as the thread writes to it.
  PulseCapture(const PulseCalls* calls, pa_simple* stream,
               std::shared_ptr<microphone::Buffer> buffer)
      : calls_(calls),
        stream_(stream),
        thread_([this, buffer = std::move(buffer)] { run(*buffer); }) {}
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;
  ~PulseCapture() override {
    // The order matters: the thread may be inside a read on the stream, so the stream is freed
    // only after the thread has ended.
    stop_.store(true);
    thread_.join();
    calls_->free(stream_);
  }

 private:
  void run(microphone::Buffer& buffer) {
    std::vector<float> chunk(kChunk);
    while (!stop_.load()) {
      int error = 0;
      const int read = calls_->read(stream_, chunk.data(), chunk.size() * sizeof(float), &error);
      // Checked again after the read: once the capture is released nothing reaches the buffer.
      if (stop_.load()) return;
      // Locked only after the blocking read, so other users of the buffer don't wait out a chunk.
      const std::lock_guard lock(buffer.mutex);
      if (read < 0) {
        buffer.error = fmt::format("the microphone stopped: {}", calls_->error_text(error));
        return;
      }
      // Starts from the level already there, so a chunk can raise it but not lower it: 0.4 in the
      // buffer and a chunk peaking at 0.3 leave 0.4.
      float peak = buffer.level;
      for (const float s : chunk) peak = std::max(peak, std::fabs(s));
      buffer.level = peak;
      buffer.samples.insert(buffer.samples.end(), chunk.begin(), chunk.end());
    }
  }

  const PulseCalls* calls_;
  pa_simple* stream_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once everything it reads is in place
};

class SoundServerInput final : public microphone::Input {
 public:
  explicit SoundServerInput(std::string app_name) : app_name_(std::move(app_name)) {}

  std::expected<std::unique_ptr<microphone::Capture>, std::string> start(
      std::shared_ptr<microphone::Buffer> buffer) override {
    auto calls = pulse();
    if (!calls) {
      return std::unexpected(fmt::format("the microphone can't be used: {}", calls.error()));
    }
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // In bytes: 800 samples of 4 bytes are 3200. It asks the server for 50 ms pieces; left at the
    // default, a read could wait for a much larger one. The fields set to -1 take the server's
    // defaults.
    attr.fragsize = static_cast<std::uint32_t>(kChunk * sizeof(float));
    int error = 0;
    pa_simple* stream = (*calls)->open(nullptr, app_name_.c_str(), PA_STREAM_RECORD, nullptr,
                                       "recording", &sample_format, nullptr, &attr, &error);
    if (stream == nullptr) {
      return std::unexpected(
          fmt::format("the microphone can't be opened: {}", (*calls)->error_text(error)));
    }
    {
      const std::lock_guard lock(buffer->mutex);
      // Set before the capture exists, so the format is in place before the first sample arrives.
      buffer->rate = kRate;
      buffer->channels = 1;
    }
    return std::make_unique<PulseCapture>(*calls, stream, std::move(buffer));
  }

 private:
  std::string app_name_;
};

}  // namespace

std::shared_ptr<microphone::Input> sound_server_input(std::string app_name) {
  return std::make_shared<SoundServerInput>(std::move(app_name));
}

}  // namespace tavro::platform
