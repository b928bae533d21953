#pragma once

// The "tools/call" request of the `mcp` mode: its parameters, the rate limit, the URL checks and
// the two tools, run to completion on the server's runtime.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "mcp/messages.hpp"
#include "tavro/rt/runtime.hpp"

namespace tavro_mox::mcp {

using Clock = std::chrono::steady_clock;

// Accepted tool calls per rolling window.
inline constexpr std::size_t kCallsPerWindow = 30;
inline constexpr Clock::duration kCallWindow = std::chrono::seconds(60);

inline constexpr std::string_view kRateLimitText =
    "Rate limit: 30 calls per minute. Mox fetches real pages from real sites, so it stays "
    "polite even when the caller doesn't. Wait and retry.";

// What lives for the whole run: the runtime every tool call runs on and the times at which calls
// were accepted. `now` is the monotonic clock (tests put their own instants in).
struct ServerState {
  explicit ServerState(tavro::rt::Runtime& rt,
                       std::function<Clock::time_point()> clock = Clock::now)
      : runtime(rt), now(std::move(clock)) {}

  tavro::rt::Runtime& runtime;
  std::function<Clock::time_point()> now;
  std::vector<Clock::time_point> accepted;
};

// The rate limit: forgets the accepted times 60 seconds or more before `now` (later ones, even
// in the future, stay); with 30 or more left the call is refused and not recorded, else `now`
// is recorded and the call may go on.
[[nodiscard]] bool admit_call(std::vector<Clock::time_point>& accepted, Clock::time_point now);

// Whether TAVRO_MOX_ALLOW_PRIVATE is set (any value, even empty): the user's own switch that
// lets the tools reach local and private addresses.
[[nodiscard]] bool private_targets_allowed();

// Answers a "tools/call" request: `params` is its `params` member, nullptr when absent. The
// reply is an error message for missing params or an unknown tool, else a tool result whose
// `isError` tells success from failure.
[[nodiscard]] Json call_tool(ServerState& state, const Json& id, const Json* params);

}  // namespace tavro_mox::mcp
