#pragma once

// Speech to text through OpenAI's audio transcriptions endpoint: the audio goes up as a
// multipart form ("model", "file", then "language" when one is given) and the reply's "text" is
// the transcript. A client with a scripted fake answers from its script and sends nothing.

#include <optional>
#include <string>

#include "tavro/microphone/transcriber.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_ai/client.hpp"
#include "tavro_ai/error.hpp"

namespace tavro_ai {

// The largest audio file the endpoint takes: 25 MiB.
inline constexpr std::size_t kMaxTranscriptionBytes = 25u * 1'048'576u;

struct TranscriptionRequest {
  std::string audio;                    // the file's bytes
  std::string file_name;                // as the form names the file
  std::optional<std::string> model;     // none: the client's transcription model
  std::optional<std::string> language;  // the spoken language; none or empty: not sent
};

namespace transcription {

// The multipart body of one request, its parts separated by `boundary`.
[[nodiscard]] std::string form(const TranscriptionRequest& request, const std::string& model,
                               const std::string& boundary);

}  // namespace transcription

// The transcript, or the client's error ("api error {}: {}", "decode error: {}", "empty response
// from provider", a missing key, "http error: {}").
rt::Task<Result<std::string>> transcribe(Ai ai, TranscriptionRequest request);

// The page's transcriber over the AI client (the client's transcription model, the error's
// display text).
class AiTranscriber final : public tavro::microphone::Transcriber {
 public:
  explicit AiTranscriber(Ai ai) : ai_(std::move(ai)) {}
  rt::Task<std::expected<std::string, std::string>> transcribe(
      std::string audio, std::string name, std::optional<std::string> language) override;

 private:
  Ai ai_;
};

}  // namespace tavro_ai
