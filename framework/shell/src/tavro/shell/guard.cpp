/*
 * Decides whether a page request may go on to its handler. `check` runs a chain of gates and
 * returns the first refusal as a finished reply, or nullopt when no gate objects. The order is
 * token, window, policy, command ability and finally the body, so a refused request is never
 * parsed. Window rules stand beside the policy and can only narrow what it grants. `with_cors` is
 * separate and adds the headers a development origin needs to a reply.
 */
#include "tavro/shell/guard.hpp"

#include <fmt/format.h>

#include "tavro/codec/msgpack.hpp"
#include "tavro/route_table.hpp"
#include "tavro/security.hpp"

namespace tavro::shell {

namespace wire {

Depth check_depth(std::span<const std::uint8_t> bytes, std::size_t limit) {
  // skip walks the encoded value without building it. Only the too-deep error is kept apart, so
  // that `check` can name the limit; every other error counts as malformed.
  const auto skipped = codec::msgpack::skip(bytes, limit);
  if (skipped) return Depth::ok;
  return skipped.error() == codec::msgpack::SkipError::too_deep ? Depth::too_deep
                                                                : Depth::malformed;
}

}  // namespace wire

namespace guard {

namespace {

using security::Capability;

// The command a path names: the op of a command or live-query row.
std::optional<std::string_view> command_of(std::string_view path) {
  const route_table::Row* row = route_table::find(path);
  // Rows of other groups carry no command name, and the nullopt makes `check` pass over the
  // ability step for them.
  if (row == nullptr
      || (row->group != route_table::Group::command && row->group != route_table::Group::live)) {
    return std::nullopt;
  }
  return route_table::op_of(*row, path);
}

// The read-only rule of the path's row; a path without a row is refused.
bool read_only_admits(const command::CommandRegistry* registry, std::string_view path) {
  const route_table::Row* row = route_table::find(path);
  if (row == nullptr) return false;
  switch (route_table::read_only(*row, path)) {
    case route_table::ReadOnly::refused:
      return false;
    case route_table::ReadOnly::admitted:
      return true;
    case route_table::ReadOnly::live_command:
      // A live command needs a registry that knows it as live; without a registry a read-only
      // window is refused.
      return registry != nullptr && registry->is_live(route_table::op_of(*row, path));
  }
  return false;
}

// The capabilities a read-only window is refused even where the policy grants them.
bool is_writing(Capability c) {
  switch (c) {
    case Capability::StoreClear:
    case Capability::CacheFlush:
    case Capability::StorageWrite:
    case Capability::StorageDelete:
    case Capability::Queue:
    case Capability::Sidecar:
    case Capability::Autostart:
    case Capability::UpdaterInstall:
    case Capability::Microphone:
    case Capability::Diagnostics:
      return true;
    // A capability missing from the list above counts as not writing, so a new one that changes
    // state has to be added there to be kept from read-only windows.
    default:
      return false;
  }
}

bool window_refuses(const SecuritySettings& policy, const WindowRef& window, Capability c) {
  if (!policy.granted.contains(c)) return false;  // the policy step refuses it
  if (window.read_only && is_writing(c)) return true;
  // The denied set wins over the allow list: a capability in both is refused. An absent allow list
  // sets no limit, while a present but empty one admits nothing.
  if (window.denied_capabilities.contains(c)) return true;
  return window.only_capabilities && !window.only_capabilities->contains(c);
}

// The token header is present, readable as protocol text and equal to the per-launch token
// (compared in constant time).
bool token_ok(const SecuritySettings& policy, const Request& request) {
  const auto raw = request.header("x-tavro-token");
  if (!raw) return false;
  const auto token = protocol::header_text(*raw);
  return token && security::tokens_equal(*token, policy.token);
}

}  // namespace

std::optional<Reply> command_denied(const SecuritySettings& policy,
                                    const command::CommandRegistry* registry,
                                    const WindowRef* window, std::string_view name) {
  // Nullopt means only that no ability stands in the way: a missing registry, an unknown name and
  // a command without an ability all pass here.
  if (registry == nullptr) return std::nullopt;
  const command::Command* command = registry->find(name);
  if (command == nullptr) return std::nullopt;
  const auto ability = command->ability();
  if (!ability) return std::nullopt;
  bool granted = false;
  // One matching pattern is enough, and an empty pattern list grants nothing.
  for (const auto& pattern : policy.frontend_abilities) {
    if (security::pattern_matches(pattern, *ability)) {
      granted = true;
      break;
    }
  }
  if (!granted) {
    return protocol::error_response(
        403, "forbidden",
        fmt::format("command `{}` requires the `{}` ability, which is not granted to the frontend "
                    "(grant it with App::allow_ability)",
                    name, *ability));
  }
  // The policy's grant is not enough by itself: a window's scope must allow the ability too. A
  // call without a window skips this step.
  if (window != nullptr && !window->scope.allows_ability(*ability)) {
    return protocol::error_response(
        403, "denied", fmt::format("not in this window: it takes the `{}` ability", *ability));
  }
  return std::nullopt;
}

std::optional<Reply> check(const SecuritySettings& policy, const command::CommandRegistry* registry,
                           const WindowRef* window, const Request& request, std::string_view path) {
  // Checked first, so a caller without the token gets the same answer whatever window, route or
  // command it asked for.
  if (!token_ok(policy, request)) {
    return protocol::error_response_str(403, "forbidden", "missing or invalid x-tavro-token");
  }
  if (window != nullptr && window->read_only && !read_only_admits(registry, path)) {
    return protocol::error_response_str(403, "denied", "this window only reads");
  }
  if (window != nullptr) {
    if (const auto c = security::for_route(path); c && window_refuses(policy, *window, *c)) {
      return protocol::error_response(
          403, "forbidden",
          fmt::format("capability {} is not granted to this window", security::display_name(*c)));
    }
  }
  const auto route = policy.allows_route(path);
  if (route.verdict != security::RouteVerdict::Allowed && route.capability) {
    // Limited answers 429, telling the page that the call is refused for now, where 403 says the
    // capability is not granted.
    if (route.verdict == security::RouteVerdict::Limited) {
      return protocol::error_response(429, "forbidden",
                                      security::limited_message(*route.capability));
    }
    return protocol::error_response(403, "forbidden", security::denied_message(*route.capability));
  }
  if (const auto name = command_of(path)) {
    if (auto denied = command_denied(policy, registry, window, *name)) return denied;
  }
  const std::size_t n = request.body.size();
  // The limit is inclusive: with a max_body of 1000, 1000 bytes pass and 1001 do not. Testing the
  // size before the depth walk also bounds the work of that walk.
  if (n > policy.max_body) {
    return protocol::error_response(
        413, "bad-request",
        fmt::format("request body too large: {} bytes (limit {})", n, policy.max_body));
  }
  // An empty body holds no MessagePack value and would fail the walk, yet it is accepted for calls
  // that send nothing.
  if (n == 0) return std::nullopt;
  switch (wire::check_depth(request.body, wire::max_depth)) {
    case wire::Depth::ok:
      return std::nullopt;
    case wire::Depth::too_deep:
      return protocol::error_response(
          400, "bad-request",
          fmt::format("request body nests deeper than {} levels", wire::max_depth));
    case wire::Depth::malformed:
      break;
  }
  return protocol::error_response_str(400, "bad-request", "request body is not valid MessagePack");
}

Reply with_cors(const SecuritySettings& policy, Reply reply) {
  if (!policy.dev_origin) return reply;
  const std::string& origin = *policy.dev_origin;
  bool clean = true;
  for (const char ch : origin) {
    // Without the cast, a byte such as 0xC3 would be -61 where char is signed, fall below 0x20 and
    // be taken for a control character.
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) clean = false;
  }
  // An origin with a control byte other than tab cannot stand in a header value, so this one
  // header is left out while the others are still added.
  if (clean) reply.headers.emplace_back("access-control-allow-origin", origin);
  reply.headers.emplace_back("vary", "origin");
  reply.headers.emplace_back("access-control-allow-methods", "GET, POST, OPTIONS");
  reply.headers.emplace_back(
      "access-control-allow-headers",
      "content-type, accept, x-tavro-request-id, x-tavro-token, x-tavro-client-id");
  return reply;
}

}  // namespace guard

}  // namespace tavro::shell
