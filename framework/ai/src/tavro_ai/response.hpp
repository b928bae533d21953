#pragma once

// The reply of a chat.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro_ai {

// One web source an answer cites. `start` and `end` are byte offsets into the reply's text
// (end exclusive) of the passage that cites it.
struct Citation {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> cited_text;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Citation&, const Citation&) = default;
};

struct Response {
  // The answer; with an output schema, the JSON text of the structured object (unparsed).
  std::string text;
  // In ascending order of `start`; ties in the order the adapter found them.
  std::vector<Citation> citations;
  // Summed over every model call that led to this reply.
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  // Tool steps taken (0 for a reply from the cache).
  std::uint32_t steps = 0;

  // The response with `citations` in place of its own, stably sorted by `start`.
  [[nodiscard]] Response citing(std::vector<Citation> citations) &&;
};

}  // namespace tavro_ai
