/*
 * Decides what the page and agent calls may do, working from plain strings and the fields of
 * Policy. A request path is turned into a capability through the route table, then tested against
 * the granted set and, for costly routes, against the shared rate gate. Targets for the system
 * opener and URLs for the web view are trimmed and judged by scheme, path or origin, and window
 * abilities by patterns. The functions only read the policy; the gate behind its pointer is what
 * changes between calls.
 */
#include "tavro/policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tavro/route_table.hpp"
#include "tavro/text.hpp"

namespace tavro::security {
namespace {

using namespace std::string_view_literals;

// Indexed by the enum's numeric value, so the order must follow Capability exactly: StoreClear is
// 3 and kNames[3] is its text.
constexpr std::array<std::string_view, kCapabilityCount> kNames = {
    "Commands",    "Window",       "Store",          "StoreClear", "Cache",     "CacheFlush",
    "StorageRead", "StorageWrite", "StorageDelete",  "Queue",      "Sidecar",   "System",
    "Autostart",   "Updater",      "UpdaterInstall", "Auth",       "Assistant", "Presence",
    "Listen",      "Microphone",   "Diagnostics",    "Menu",
};

using text::is_ascii_alnum;
using text::is_ascii_alpha;
std::string lower(std::string_view s) {
  return text::ascii_lower(s);
}

// The two-character minimum keeps a drive letter from passing as a scheme: in "C:/x" the part
// before the colon is "C", so the target is treated as a path.
bool is_scheme(std::string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; });
}

constexpr std::array kExecutable = {
    "exe"sv,         "bat"sv, "cmd"sv,   "com"sv,  "msi"sv, "msix"sv,    "scr"sv, "ps1"sv,
    "psm1"sv,        "vbs"sv, "vbe"sv,   "js"sv,   "jse"sv, "wsf"sv,     "wsh"sv, "hta"sv,
    "lnk"sv,         "reg"sv, "sh"sv,    "bash"sv, "zsh"sv, "command"sv, "app"sv, "scpt"sv,
    "applescript"sv, "jar"sv, "pkg"sv,   "dmg"sv,  "deb"sv, "rpm"sv,     "run"sv, "appimage"sv,
    "desktop"sv,     "so"sv,  "dylib"sv, "dll"sv,  "py"sv,  "rb"sv,      "pl"sv,  "php"sv,
};
// The array takes its size from the list, so adding or removing an extension means changing this
// number too.
static_assert(kExecutable.size() == 40);

// Whether a path component carries an executable extension.
bool executable_component(std::string_view component) {
  if (component == "." || component == "..") return false;
  const auto dot = component.rfind('.');
  // A name whose only dot comes first, such as ".bash", is a hidden file without an extension.
  // Otherwise the text after the last dot counts, so "Setup.EXE" gives "exe".
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = lower(component.substr(dot + 1));
  return std::find(kExecutable.begin(), kExecutable.end(), ext) != kExecutable.end();
}

}  // namespace

std::string_view display_name(Capability c) {
  const auto i = static_cast<std::size_t>(c);
  // A value cast from an arbitrary byte may lie past the table; it gives an empty name instead of
  // reading out of bounds.
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::uint8_t to_byte(std::optional<Capability> c) {
  return c ? static_cast<std::uint8_t>(*c) : kNoCapability;
}

std::optional<Capability> for_route(std::string_view path) {
  const route_table::Row* row = route_table::find(path);
  if (row == nullptr) return std::nullopt;
  return route_table::needs(*row, path);
}

std::optional<ratelimit::Limit> gate_of(Capability c) {
  using std::chrono::seconds;
  switch (c) {
    case Capability::Sidecar:
      return ratelimit::Limit{seconds(60), 30};
    case Capability::Updater:
      return ratelimit::Limit{seconds(60), 6};
    case Capability::UpdaterInstall:
      return ratelimit::Limit{seconds(10), 1};
    case Capability::Assistant:
      return ratelimit::Limit{seconds(60), 60};
    case Capability::Microphone:
      return ratelimit::Limit{seconds(60), 20};
    case Capability::Diagnostics:
      return ratelimit::Limit{seconds(60), 10};
    // A capability without a case here, including one newly added to the enum, has no gate, and
    // allows_route then admits it without counting.
    default:
      return std::nullopt;
  }
}

std::unordered_set<Capability> default_capabilities() {
  using C = Capability;
  // Left out, and so needing an explicit grant: StoreClear, CacheFlush, StorageDelete,
  // UpdaterInstall, Microphone and Diagnostics.
  return {C::Commands,  C::Window,   C::Store,  C::Cache,     C::StorageRead, C::StorageWrite,
          C::Queue,     C::Sidecar,  C::System, C::Autostart, C::Updater,     C::Auth,
          C::Assistant, C::Presence, C::Listen, C::Menu};
}

std::string denied_message(Capability c) {
  return fmt::format(
      "capability {} is not granted to the frontend (grant it with App::allow_frontend)",
      display_name(c));
}

std::string limited_message(Capability c) {
  return fmt::format("capability {} was called too often; try again shortly", display_name(c));
}

std::optional<std::string> origin_of(std::string_view url) {
  const std::string_view u = text::trim_unicode(url);
  const auto sep = u.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = u.substr(0, sep);
  std::string_view authority = u.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (scheme.empty() || authority.empty()) return std::nullopt;
  return lower(scheme) + "://" + lower(authority);
}

RouteCheck Policy::allows_route(std::string_view path) const {
  return allows_route(path, ratelimit::RateGate::Clock::now());
}

RouteCheck Policy::allows_route(std::string_view path,
                                ratelimit::RateGate::Clock::time_point now) const {
  const route_table::Row* row = route_table::find(path);
  const auto cap = row != nullptr ? route_table::needs(*row, path) : std::nullopt;
  // A path with no row, or whose row needs nothing, is allowed without a capability. Past this
  // point cap is set, which also means row is not null.
  if (!cap) return {RouteVerdict::Allowed, std::nullopt};
  // The grant is tested before the gate, so a denied call never uses up any of the rate allowance.
  if (!granted.contains(*cap)) return {RouteVerdict::Denied, cap};
  if (!row->costly) return {RouteVerdict::Allowed, cap};
  const auto limit = gate_of(*cap);
  if (!limit || !gate) return {RouteVerdict::Allowed, cap};
  const bool admitted = gate->admit(static_cast<std::uint8_t>(*cap), *limit, now);
  return {admitted ? RouteVerdict::Allowed : RouteVerdict::Limited, cap};
}

std::expected<void, OpenError> Policy::allows_open(std::string_view target) const {
  const std::string_view t = text::trim_unicode(target);
  if (t.empty()) return std::unexpected(OpenError("shell.open: empty target"));
  const auto colon = t.find(':');
  // All three conditions must hold for a target to count as a URL. "/a/b:c" fails because "/a/b"
  // is no scheme, and "mailto:" because nothing follows the colon; both go on to the path rules.
  if (colon != std::string_view::npos && colon + 1 < t.size() && is_scheme(t.substr(0, colon))) {
    const std::string scheme = lower(t.substr(0, colon));
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return {};
    // The scheme is already lower-case here, so an entry of open_schemes with capitals would never
    // match.
    if (std::find(open_schemes.begin(), open_schemes.end(), scheme) != open_schemes.end()) {
      // Listing "file" in open_schemes does not admit it, since such a URL would bypass the path
      // checks below.
      if (scheme == "file") {
        return std::unexpected(
            OpenError("shell.open: `file:` URLs are not allowed; pass a path instead"));
      }
      return {};
    }
    return std::unexpected(OpenError(fmt::format(
        "shell.open: scheme `{}` is not allowed by policy (add it with App::allow_open_schemes)",
        scheme)));
  }
  if (!local_paths) {
    return std::unexpected(OpenError("shell.open: opening local paths is disabled by policy"));
  }
  if (!t.starts_with('/')) {
    return std::unexpected(OpenError("shell.open: only absolute paths are allowed"));
  }
  // Every component is tested, not just the last, so "/x/Foo.app/Contents" is refused too. For
  // "/a/x.sh" the components are "", "a" and "x.sh"; the last one ends at t.size(), and i then
  // becomes 8, past the size of 7, which ends the loop.
  for (std::size_t i = 0; i <= t.size();) {
    const auto slash = std::min(t.find('/', i), t.size());
    if (executable_component(t.substr(i, slash - i))) {
      return std::unexpected(OpenError("shell.open: refusing to open an executable file"));
    }
    i = slash + 1;
  }
  // With an error code the status call reports failure in ec instead of throwing; whatever the
  // cause, the caller sees the same message.
  std::error_code ec;
  (void)std::filesystem::status(std::filesystem::path(std::string(t)), ec);
  if (ec) return std::unexpected(OpenError("shell.open: no such file or directory"));
  return {};
}

bool Policy::allows_navigation(std::string_view url) const {
  const std::string_view u = text::trim_unicode(url);
  // These two have no "://", so origin_of would give none and they would be refused. The
  // comparison is exact and case-sensitive.
  if (u == "about:blank" || u == "about:srcdoc") return true;
  const auto origin = origin_of(u);
  if (!origin) return false;
  if (*origin == kAppOrigin) return true;
  // origin_of gives lower-case text without a path, so dev_origin must be stored in that form; a
  // trailing slash would keep it from ever matching.
  return dev_origin && *dev_origin == *origin;
}

bool pattern_matches(std::string_view pattern, std::string_view ability) {
  // A lone "*" leaves an empty prefix and matches everything. "store.*" matches "store.get" but
  // not "store".
  if (pattern.ends_with('*')) return ability.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == ability;
}

bool WindowScope::allows_ability(std::string_view ability) const {
  auto hit = [&](const std::string& p) { return pattern_matches(p, ability); };
  // Deny is tested first and wins over a matching allow pattern. Without an allow-list the rest is
  // permitted, while an empty one permits nothing.
  if (std::any_of(deny.begin(), deny.end(), hit)) return false;
  if (!only) return true;
  return std::any_of(only->begin(), only->end(), hit);
}

}  // namespace tavro::security
