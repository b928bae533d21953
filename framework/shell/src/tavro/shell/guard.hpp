#pragma once

// The request guard: every request for a reserved path ("/__…") passes `guard::check` before
// the router looks at its route. In this order it checks the per-launch token, the read-only rule
// of the calling window (its row's in the route table, `tavro/route_table.hpp`), the window's
// capabilities, the access policy with its rate gates, the ability of the command being called,
// and the size and nesting of the body. The first refusal is the complete error reply; nothing
// else happens on a refusal (only the rate gates count).
//
// `with_cors` adds the cross-origin headers when a development-server origin is configured.
// `wire::check_depth` skips one MessagePack value with the codec's reader, within the nesting
// limit and without decoding it, so that a deep or broken body is refused before any handler
// reads it.
//
// Threads: everything here only reads the policy, the window and the registry; the rate gates
// keep their own lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tavro/command.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::wire {

enum class Depth : std::uint8_t { ok, too_deep, malformed };

// The deepest nesting of arrays and maps a request body may have.
inline constexpr std::size_t max_depth = 64;

// Walks the first MessagePack value of `bytes`: ok, too deep (more than `limit` non-empty arrays
// or maps open at once) or malformed. Bytes after the first complete value are not examined;
// empty arrays and maps do not count as a level (`codec::msgpack::skip` with a depth).
[[nodiscard]] Depth check_depth(std::span<const std::uint8_t> bytes, std::size_t limit);

}  // namespace tavro::shell::wire

namespace tavro::shell::guard {

// Nothing when the request may proceed, else the error reply. `window` is the calling window
// (null: the request comes from no known window, and the window rules are skipped); `path` is
// the request's path without query.
[[nodiscard]] std::optional<Reply> check(const SecuritySettings& policy,
                                         const command::CommandRegistry* registry,
                                         const WindowRef* window, const Request& request,
                                         std::string_view path);

// Nothing when the command may be called from the page (and this window), else the 403 reply.
// An unknown command is admitted: the command route answers it.
[[nodiscard]] std::optional<Reply> command_denied(const SecuritySettings& policy,
                                                  const command::CommandRegistry* registry,
                                                  const WindowRef* window, std::string_view name);

// The reply with `access-control-allow-origin`, `vary`, `access-control-allow-methods` and
// `access-control-allow-headers` set when the policy has a development origin; else unchanged.
[[nodiscard]] Reply with_cors(const SecuritySettings& policy, Reply reply);

}  // namespace tavro::shell::guard
