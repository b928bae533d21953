#pragma once

// Server-sent events of an Anthropic Messages stream, written as the provider sends them.

#include <string>
#include <vector>

#include "tavro_ai/json.hpp"

namespace tavro_ai::testing {

inline std::string sse(const std::string& event, const Json& data) {
  return "event: " + event + "\ndata: " + json::compact(data) + "\n\n";
}

// A whole stream: message_start, one text block delivered in `pieces`, the stop reason and
// usage, message_stop.
inline std::string text_stream(const std::vector<std::string>& pieces,
                               std::string stop_reason = "end_turn") {
  std::string out =
      sse("message_start", {{"type", "message_start"},
                            {"message",
                             {{"id", "msg_1"},
                              {"type", "message"},
                              {"role", "assistant"},
                              {"model", "claude-opus-5"},
                              {"content", Json::array()},
                              {"usage", {{"input_tokens", 25}, {"output_tokens", 1}}}}}});
  out += sse("content_block_start", {{"type", "content_block_start"},
                                     {"index", 0},
                                     {"content_block", {{"type", "text"}, {"text", ""}}}});
  out += sse("ping", {{"type", "ping"}});
  for (const std::string& piece : pieces) {
    out += sse("content_block_delta", {{"type", "content_block_delta"},
                                       {"index", 0},
                                       {"delta", {{"type", "text_delta"}, {"text", piece}}}});
  }
  out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  out +=
      sse("message_delta", {{"type", "message_delta"},
                            {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                            {"usage", {{"output_tokens", 12}}}});
  out += sse("message_stop", {{"type", "message_stop"}});
  return out;
}

}  // namespace tavro_ai::testing
