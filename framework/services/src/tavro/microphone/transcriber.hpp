#pragma once

// Turns a recorded or chosen audio file into text. Bound by the application when it has a
// speech-to-text provider; the "/__mic/transcribe" route answers that there is none otherwise.
// Threads: any; the call suspends only its task.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/rt/task.hpp"

namespace tavro::microphone {

inline constexpr std::string_view kNoTranscriber = "this app has no transcription provider";

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // The transcript of the audio file, in `language` when given; an error text otherwise.
  virtual rt::Task<std::expected<std::string, std::string>> transcribe(
      std::filesystem::path file, std::optional<std::string> language) = 0;
};

}  // namespace tavro::microphone
