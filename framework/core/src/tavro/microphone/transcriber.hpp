#pragma once

// Turns audio into text. The "/__mic/transcribe" route checks and reads the chosen file and hands
// its bytes to the bound transcriber; an application binds one when it has a speech-to-text
// provider (the AI client's is `tavro_ai::AiTranscriber`). It sits on the bottom floor so that
// the AI library, which builds on that floor alone, can provide it.
// Threads: any; the call suspends only its task.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/rt/task.hpp"

namespace tavro::microphone {

inline constexpr std::string_view kNoTranscriber =
    "nothing transcribes here: add Backend::transcription() (with Route::tavroTranscription() on "
    "the server), or AiProvider with OPENAI_API_KEY";

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // The transcript of `audio` (the bytes of the file called `name`), spoken in `language` when
  // given; the error's text otherwise.
  virtual rt::Task<std::expected<std::string, std::string>> transcribe(
      std::string audio, std::string name, std::optional<std::string> language) = 0;
};

}  // namespace tavro::microphone
