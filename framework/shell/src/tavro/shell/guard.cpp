#include "tavro/shell/guard.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "tavro/security.hpp"
#include "tavro/shell/client_ids.hpp"

namespace tavro::shell {

namespace wire {

namespace {

// The big-endian unsigned number in the n bytes at `at`.
std::uint64_t be(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

Depth check_depth(std::span<const std::uint8_t> b, std::size_t limit) {
  // Per open container, the elements it still expects (a map two per entry). The stack never
  // holds more than `limit` counts; for the request limit it lives on the stack frame.
  std::array<std::uint64_t, max_depth> inline_counts{};
  std::vector<std::uint64_t> heap_counts;
  std::span<std::uint64_t> counts(inline_counts);
  if (limit > max_depth) {
    heap_counts.resize(limit);
    counts = heap_counts;
  }
  std::size_t depth = 0;
  const std::size_t n = b.size();
  std::size_t pos = 0;
  bool read_any = false;
  for (;;) {
    while (depth > 0 && counts[depth - 1] == 0) --depth;
    if (read_any && depth == 0) return Depth::ok;
    if (depth > 0) --counts[depth - 1];
    if (pos >= n) return Depth::malformed;
    const std::uint8_t m = b[pos++];
    read_any = true;

    std::uint64_t skip = 0;       // bytes after the marker (and after a length field)
    std::uint64_t elements = 0;   // elements the value opens
    std::size_t len_bytes = 0;    // size of a length field that follows the marker
    std::uint64_t len_extra = 0;  // bytes beyond the length itself (an ext's type byte)
    std::uint64_t len_scale = 0;  // 0: the length counts bytes; 1: elements; 2: map entries
    if (m <= 0x7f || m >= 0xe0 || m == 0xc0 || m == 0xc2 || m == 0xc3) {
      // fixint, nil, false, true
    } else if (m >= 0xa0 && m <= 0xbf) {
      skip = m & 0x1f;
    } else if (m >= 0x90 && m <= 0x9f) {
      elements = m & 0x0f;
    } else if (m >= 0x80 && m <= 0x8f) {
      elements = 2u * (m & 0x0f);
    } else {
      switch (m) {
        case 0xc4:
        case 0xd9:
          len_bytes = 1;
          break;  // bin 8, str 8
        case 0xc5:
        case 0xda:
          len_bytes = 2;
          break;  // bin 16, str 16
        case 0xc6:
        case 0xdb:
          len_bytes = 4;
          break;  // bin 32, str 32
        case 0xc7:
          len_bytes = 1;
          len_extra = 1;
          break;  // ext 8
        case 0xc8:
          len_bytes = 2;
          len_extra = 1;
          break;  // ext 16
        case 0xc9:
          len_bytes = 4;
          len_extra = 1;
          break;  // ext 32
        case 0xd4:
          skip = 2;
          break;  // fixext 1
        case 0xd5:
          skip = 3;
          break;  // fixext 2
        case 0xd6:
          skip = 5;
          break;  // fixext 4
        case 0xd7:
          skip = 9;
          break;  // fixext 8
        case 0xd8:
          skip = 17;
          break;  // fixext 16
        case 0xcc:
        case 0xd0:
          skip = 1;
          break;
        case 0xcd:
        case 0xd1:
          skip = 2;
          break;
        case 0xce:
        case 0xd2:
        case 0xca:
          skip = 4;
          break;
        case 0xcf:
        case 0xd3:
        case 0xcb:
          skip = 8;
          break;
        case 0xdc:
          len_bytes = 2;
          len_scale = 1;
          break;  // array 16
        case 0xdd:
          len_bytes = 4;
          len_scale = 1;
          break;  // array 32
        case 0xde:
          len_bytes = 2;
          len_scale = 2;
          break;  // map 16
        case 0xdf:
          len_bytes = 4;
          len_scale = 2;
          break;  // map 32
        default:
          return Depth::malformed;  // 0xc1
      }
    }
    if (len_bytes > 0) {
      if (n - pos < len_bytes) return Depth::malformed;
      const std::uint64_t len = be(b, pos, len_bytes);
      pos += len_bytes;
      if (len_scale == 0) {
        skip = len + len_extra;
      } else {
        elements = len * len_scale;
      }
    }
    if (skip > n - pos) return Depth::malformed;
    pos += static_cast<std::size_t>(skip);
    if (elements > 0) {
      if (depth >= limit) return Depth::too_deep;
      if (elements > n - pos) return Depth::malformed;
      counts[depth++] = elements;
    } else if (depth == 0) {
      return Depth::ok;
    }
  }
}

}  // namespace wire

namespace guard {

namespace {

using security::Capability;

constexpr std::string_view cmd_prefix = "/__cmd/";
constexpr std::string_view live_prefix = "/__live/";

// The routes a read-only window may use, by prefix: the operations (the text after the last
// "/") it may call there; an empty list admits every operation.
struct ReadOnlyRow {
  std::string_view prefix;
  std::vector<std::string_view> ops;
  bool all_but = false;  // `ops` lists the refused operations instead
};

const std::vector<ReadOnlyRow>& read_only_rows() {
  static const std::vector<ReadOnlyRow> rows = {
      {"/__cmd/", {}},
      {"/__live/", {}},
      {"/__window/", {"quit"}, true},
      {"/__menu/", {"state"}},
      {"/__store/", {"get", "all"}},
      {"/__cache/", {"get", "has"}},
      {"/__storage/", {"get", "url", "size", "files", "exists"}},
      {"/__sys/", {"paths"}},
      {"/__update/", {"check"}},
      {"/__auth/",
       {"state", "outbox", "pending", "editing", "accounts", "abilities", "transfers", "connection",
        "broadcasting", "notifications"}},
      {"/__assistant/",
       {"stop", "reset", "tools", "prompt", "source", "confirm", "prompts", "selected",
        "complete"}},
      {"/__presence/", {"join", "leave"}},
      {"/__listen/", {"join", "leave"}},
      {"/__inspector/", {}},
  };
  return rows;
}

constexpr std::array<std::string_view, 8> read_only_exact = {
    "/__live-stop", "/__i18n",   "/__i18n/",      "/__about",
    "/__events",    "/__cancel", "/__page-error", "/__deeplink/initial"};

// The command a path names: the rest after "/__cmd/" or "/__live/".
std::optional<std::string_view> command_of(std::string_view path) {
  if (path.starts_with(cmd_prefix)) return path.substr(cmd_prefix.size());
  if (path.starts_with(live_prefix)) return path.substr(live_prefix.size());
  return std::nullopt;
}

bool read_only_admits(const command::CommandRegistry* registry, std::string_view path) {
  if (path.size() < 7) return false;
  for (const auto exact : read_only_exact) {
    if (path == exact) return true;
  }
  const std::string_view op = path.substr(path.rfind('/') + 1);
  for (const auto& row : read_only_rows()) {
    if (!path.starts_with(row.prefix)) continue;
    bool listed = false;
    for (const auto o : row.ops) listed = listed || o == op;
    const bool admitted = row.ops.empty() || (row.all_but ? !listed : listed);
    if (!admitted) return false;
    if (const auto name = command_of(path)) {
      return registry != nullptr && registry->is_live(*name);
    }
    return true;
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
    default:
      return false;
  }
}

bool window_refuses(const SecuritySettings& policy, const WindowRef& window, Capability c) {
  if (!policy.granted.contains(c)) return false;  // the policy step refuses it
  if (window.read_only && is_writing(c)) return true;
  if (window.denied_capabilities.contains(c)) return true;
  return window.only_capabilities && !window.only_capabilities->contains(c);
}

// The token header is present, readable as protocol text and equal to the per-launch token
// (compared in constant time).
bool token_ok(const SecuritySettings& policy, const Request& request) {
  const auto raw = request.header("x-tavro-token");
  if (!raw) return false;
  const auto token = header_text(*raw);
  return token && security::tokens_equal(*token, policy.token);
}

}  // namespace

std::optional<Reply> command_denied(const SecuritySettings& policy,
                                    const command::CommandRegistry* registry,
                                    const WindowRef* window, std::string_view name) {
  if (registry == nullptr) return std::nullopt;
  const command::Command* command = registry->find(name);
  if (command == nullptr) return std::nullopt;
  const auto ability = command->ability();
  if (!ability) return std::nullopt;
  bool granted = false;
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
  if (window != nullptr && !window->scope.allows_ability(*ability)) {
    return protocol::error_response(
        403, "denied", fmt::format("not in this window: it takes the `{}` ability", *ability));
  }
  return std::nullopt;
}

std::optional<Reply> check(const SecuritySettings& policy, const command::CommandRegistry* registry,
                           const WindowRef* window, const Request& request, std::string_view path) {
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
  if (n > policy.max_body) {
    return protocol::error_response(
        413, "bad-request",
        fmt::format("request body too large: {} bytes (limit {})", n, policy.max_body));
  }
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
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) clean = false;
  }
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
