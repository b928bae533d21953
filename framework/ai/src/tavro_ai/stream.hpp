#pragma once

// Anthropic's streamed replies: the server-sent events of one Messages reply turned back into
// the reply object a whole reply would have been, with each piece of answer text handed to the
// chat's text callback the moment its event line completes. And the events of provider-side code
// execution that the adapter reports to the caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/error.hpp"
#include "tavro_ai/json.hpp"
#include "tavro_ai/message.hpp"
#include "tavro_ai/transport.hpp"

namespace tavro_ai {

namespace rt = tavro::rt;

// One step of code the provider ran in its sandbox. A start and its end carry the same id.
struct CodeEvent {
  struct Start {
    std::string id;
    std::string code;
    friend bool operator==(const Start&, const Start&) = default;
  };
  struct End {
    std::string id;
    std::string stdout_text;
    std::string stderr_text;
    bool ok = false;  // a clean exit
    friend bool operator==(const End&, const End&) = default;
  };
  std::variant<Start, End> value;

  friend bool operator==(const CodeEvent&, const CodeEvent&) = default;
};

// Receives the code-execution events of a chat, on the chat's task.
using CodeCallback = std::function<void(const CodeEvent& event)>;

namespace anthropic {

// Highest block index the reader keeps; events for a later block are ignored (no reply has
// that many, and the index would otherwise size memory at the sender's word).
inline constexpr std::uint64_t kMaxBlocks = 1u << 16;

// The reader's state over one streamed reply, fed chunk by chunk. Chunks may split lines and
// UTF-8 sequences anywhere.
class StreamReader {
 public:
  // `on_text` receives every non-empty text delta with `step`.
  StreamReader(std::uint32_t step, TextCallback on_text);

  // Takes one chunk of the body and handles every line it completes. A failure ends the
  // reading; text already passed to the callback stays delivered. A stream longer than
  // transport::kMaxBodyBytes fails like a whole reply that long.
  Result<void> feed(std::string_view chunk);
  // The body has ended: the assembled reply, or the failure of a stream that stopped before
  // its message did. An unterminated last line is not read.
  Result<Json> finish();

 private:
  Result<void> line(std::string_view bytes);
  Result<void> event(const Json& value);
  void delta(Json& block, std::uint64_t index, const Json& delta);

  std::uint32_t step_;
  TextCallback on_text_;
  Json reply_;
  std::vector<Json> blocks_;
  std::map<std::uint64_t, std::string> partial_inputs_;
  std::string buffer_;
  std::size_t received_ = 0;
  bool done_ = false;
};

// Reads a streamed reply's body to its end with a StreamReader.
rt::Task<Result<Json>> read_stream(transport::Response response, std::uint32_t step,
                                   TextCallback on_text);

}  // namespace anthropic
}  // namespace tavro_ai
