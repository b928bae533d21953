// Hands arbitrary bytes to the mcp mode's line handler: whatever comes in, the answer is a reply
// that serialises as one JSON-RPC object or batch, or nothing, and never a crash. Tool calls meet
// a rate limit that is already spent, so nothing is ever fetched.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/server.hpp"
#include "tavro/rt/runtime.hpp"

namespace mcp = tavro_mox::mcp;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A reply object: "jsonrpc" "2.0", an "id", and a "result" or an "error" with an integer code.
void check_reply(const mcp::Json& reply) {
  check(reply.is_object());
  check(reply.value("jsonrpc", "") == "2.0");
  check(reply.contains("id"));
  if (const auto error = reply.find("error"); error != reply.end()) {
    check(error->at("code").is_number_integer());
    check(error->at("message").is_string());
  } else {
    check(reply.contains("result"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tavro::rt::Runtime runtime(1, 1);
  static const mcp::Clock::time_point now = mcp::Clock::now();
  mcp::ServerState state(runtime, [] { return now; });
  state.accepted.assign(mcp::kCallsPerWindow, now);

  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto reply = mcp::handle_line(state, line);
  if (!reply) return 0;
  const std::string text = reply->dump(-1, ' ', false, mcp::Json::error_handler_t::replace);
  check(text.find('\n') == std::string::npos);
  if (reply->is_array()) {
    check(!reply->empty());
    for (const mcp::Json& member : *reply) check_reply(member);
  } else {
    check_reply(*reply);
  }
  return 0;
}
