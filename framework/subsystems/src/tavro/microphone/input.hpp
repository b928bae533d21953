#pragma once

// The microphone's sample source and the buffer it fills. An `Input` starts capturing into a
// fresh `Buffer` and hands back a `Capture`; releasing the capture stops it, after which no
// sample, level or error reaches the buffer any more.
//
// Threads: the input may touch the buffer from any thread; every access takes the buffer's
// mutex. The service takes the buffer lock after its own state lock, never the other way.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavro::microphone {

struct Buffer {
  std::mutex mutex;
  std::vector<float> samples;        // interleaved, nominally -1.0 to 1.0
  std::optional<std::string> error;  // capture failed: the text the page reads
  std::uint32_t rate = 0;            // frames per second
  float level = 0;                   // loudness since the service last read it
  std::uint16_t channels = 0;        // samples per frame
};

// A running capture; destroying it stops capture before the destructor returns.
class Capture {
 public:
  virtual ~Capture() = default;
};

class Input {
 public:
  virtual ~Input() = default;
  // Begins capturing into `buffer`: `rate` and `channels` are set before the first sample.
  // An error text when capture cannot begin.
  virtual std::expected<std::unique_ptr<Capture>, std::string> start(
      std::shared_ptr<Buffer> buffer) = 0;
};

}  // namespace tavro::microphone
