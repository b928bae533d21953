/*
 * Decides what the frontend and its windows may do: which routes they may call and how often,
 * which targets may be opened outside the application, where a page may navigate, and which
 * abilities a window scope permits. A route path is first mapped to a capability, which is then
 * checked against the granted set and, for some capabilities, against a shared rate gate. Open
 * targets and page addresses take a separate way: they are trimmed of Unicode white space, split
 * by hand and lower-cased in ASCII before being compared with the policy's lists. Refusals carry a
 * verdict or a message and are not thrown.
 */
#include "tavro/policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tavro::security {
namespace {

using namespace std::string_view_literals;

// Indexed by the numeric value of Capability, so the order must follow the enumeration. A missing
// entry at the end still compiles and leaves an empty name.
constexpr std::array<std::string_view, kCapabilityCount> kNames = {
    "Commands",    "Window",       "Store",          "StoreClear", "Cache",     "CacheFlush",
    "StorageRead", "StorageWrite", "StorageDelete",  "Queue",      "Sidecar",   "System",
    "Autostart",   "Updater",      "UpdaterInstall", "Auth",       "Assistant", "Presence",
    "Listen",      "Microphone",   "Diagnostics",    "Menu",
};

std::string_view last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The code points with Unicode's White_Space property. The zero width space U+200B is not among
// them, so trimming keeps it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
         || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f
         || c == 0x3000;
}

// The code point starting at `i` and its length; a malformed sequence is one byte that stands
// for no white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  constexpr char32_t kMalformed = 0xfffd;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  const std::size_t len = (c & 0xe0) == 0xc0   ? 2
                          : (c & 0xf0) == 0xe0 ? 3
                          : (c & 0xf8) == 0xf0 ? 4
                                               : 0;
  // Zero covers a stray continuation byte or an invalid lead byte; the second test keeps a
  // sequence cut off by the end of the text from being read past it.
  if (len == 0 || i + len > s.size()) return {kMalformed, 1};
  // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
  // For E2 80 89 that leaves 2, then 0x80, then 0x2009, a thin space.
  char32_t cp = c & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {kMalformed, 1};
    cp = (cp << 6) | (b & 0x3f);
  }
  return {cp, len};
}

// The start of the code point that ends just before `end`.
std::size_t start_before(std::string_view s, std::size_t end) {
  // Needs `end` above zero, or this wraps around. The walk goes back over at most three
  // continuation bytes, the most a four-byte sequence has.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return i;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Changes ASCII letters only, independent of the locale, so the bytes of multi-byte UTF-8
// characters stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_scheme(std::string_view s) {
  // At least two characters are required, so the drive letter in `C:\x` does not count as a scheme
  // and the target goes on to the path checks.
  if (s.size() < 2 || !is_alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Entries are lower case and without the dot, because executable_component looks them up with a
// lower-cased extension.
constexpr std::array kExecutable = {
    "exe"sv,         "bat"sv, "cmd"sv,   "com"sv,  "msi"sv, "msix"sv,    "scr"sv, "ps1"sv,
    "psm1"sv,        "vbs"sv, "vbe"sv,   "js"sv,   "jse"sv, "wsf"sv,     "wsh"sv, "hta"sv,
    "lnk"sv,         "reg"sv, "sh"sv,    "bash"sv, "zsh"sv, "command"sv, "app"sv, "scpt"sv,
    "applescript"sv, "jar"sv, "pkg"sv,   "dmg"sv,  "deb"sv, "rpm"sv,     "run"sv, "appimage"sv,
    "desktop"sv,     "so"sv,  "dylib"sv, "dll"sv,  "py"sv,  "rb"sv,      "pl"sv,  "php"sv,
};
static_assert(kExecutable.size() == 40);

// Whether a path component carries an executable extension.
bool executable_component(std::string_view component) {
  if (component == "." || component == "..") return false;
  const auto dot = component.rfind('.');
  // A leading dot alone marks a hidden file, not an extension: `.sh` passes, while `a.sh` and
  // `.a.SH` are caught. Only the last extension counts, so `a.sh.txt` passes.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = lower(component.substr(dot + 1));
  return std::find(kExecutable.begin(), kExecutable.end(), ext) != kExecutable.end();
}

}  // namespace

std::string_view display_name(Capability c) {
  const auto i = static_cast<std::size_t>(c);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::uint8_t to_byte(std::optional<Capability> c) {
  return c ? static_cast<std::uint8_t>(*c) : kNoCapability;
}

// Maps a route to the capability that guards it, or to none. Exact paths are tested before the
// prefix they share, and the last segment singles out the destructive calls:
// `/__store/notes/clear` needs StoreClear, `/__store/notes/get` only Store.
std::optional<Capability> for_route(std::string_view p) {
  using C = Capability;
  // The shortest prefixes below, such as `/__cmd/`, have seven characters, so nothing this short
  // can match.
  if (p.size() <= 6) return std::nullopt;
  if (p == "/__live-stop") return C::Commands;
  if (p.starts_with("/__cmd/") || p.starts_with("/__live/")) return C::Commands;
  if (p.starts_with("/__window/")) return C::Window;
  if (p.starts_with("/__store/")) return last_segment(p) == "clear" ? C::StoreClear : C::Store;
  if (p.starts_with("/__cache/")) return last_segment(p) == "flush" ? C::CacheFlush : C::Cache;
  if (p.starts_with("/__storage/")) {
    const auto last = last_segment(p);
    if (last == "put") return C::StorageWrite;
    if (last == "delete") return C::StorageDelete;
    // Any storage call other than put and delete counts as a read, including one added later.
    return C::StorageRead;
  }
  if (p.starts_with("/__queue/")) return C::Queue;
  if (p.starts_with("/__sidecar/")) return C::Sidecar;
  if (p.starts_with("/__sys/")) return C::System;
  if (p.starts_with("/__autostart/")) return C::Autostart;
  // Must come before the general `/__update/` prefix, which would otherwise hand both paths to the
  // weaker Updater capability.
  if (p == "/__update/install" || p == "/__update/restart") return C::UpdaterInstall;
  if (p.starts_with("/__update/")) return C::Updater;
  if (p.starts_with("/__auth/")) return C::Auth;
  if (p.starts_with("/__assistant/")) return C::Assistant;
  if (p.starts_with("/__presence/")) return C::Presence;
  if (p.starts_with("/__listen/")) return C::Listen;
  if (p.starts_with("/__mic/")) return C::Microphone;
  if (p.starts_with("/__diagnostics/")) return C::Diagnostics;
  if (p.starts_with("/__menu/")) return C::Menu;
  return std::nullopt;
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
    // No limit: allows_route then admits the call without asking the gate.
    default:
      return std::nullopt;
  }
}

std::unordered_set<Capability> default_capabilities() {
  using C = Capability;
  // Left out, and so denied until granted, are StoreClear, CacheFlush, StorageDelete,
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

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const auto [cp, len] = decode_at(s, b);
    if (!is_white_space(cp)) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    const std::size_t at = start_before(s, e);
    // The backward step can land before `b` when a stray continuation byte follows trimmed white
    // space. For C2 A0 A0 the first loop stops at b = 2, yet the step back from 3 reaches 0;
    // without this test `e` would fall below `b` and `e - b` would wrap.
    if (at < b || !is_white_space(decode_at(s, at).first)) break;
    e = at;
  }
  return s.substr(b, e - b);
}

std::optional<std::string> origin_of(std::string_view url) {
  const std::string_view u = trim_unicode(url);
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
  const auto cap = for_route(path);
  // A path without a capability passes with no grant check and no limit, so a new route prefix is
  // guarded only once for_route knows it.
  if (!cap) return {RouteVerdict::Allowed, std::nullopt};
  // The grant is checked ahead of the gate, so denied calls never use up the allowance.
  if (!granted.contains(*cap)) return {RouteVerdict::Denied, cap};
  // Restarting after an install and the microphone's start, stop and cancel are not costly.
  if (path == "/__update/restart" || (path.starts_with("/__mic/") && path != "/__mic/transcribe")) {
    return {RouteVerdict::Allowed, cap};
  }
  const auto limit = gate_of(*cap);
  if (!limit || !gate) return {RouteVerdict::Allowed, cap};
  // The key is the capability, not the path, so all gated routes of one capability draw on the
  // same allowance.
  const bool admitted = gate->admit(static_cast<std::uint8_t>(*cap), *limit, now);
  return {admitted ? RouteVerdict::Allowed : RouteVerdict::Limited, cap};
}

std::expected<void, OpenError> Policy::allows_open(std::string_view target) const {
  const std::string_view t = trim_unicode(target);
  if (t.empty()) return std::unexpected(OpenError("shell.open: empty target"));
  const auto colon = t.find(':');
  // Something must follow the colon: a bare `mailto:` is handled as a path and fails there. The
  // same goes for `/a:b`, whose part before the colon is no scheme.
  if (colon != std::string_view::npos && colon + 1 < t.size() && is_scheme(t.substr(0, colon))) {
    const std::string scheme = lower(t.substr(0, colon));
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return {};
    // The scheme is already lower-cased, so an entry in open_schemes matches only if it is lower
    // case too.
    if (std::find(open_schemes.begin(), open_schemes.end(), scheme) != open_schemes.end()) {
      // Listing `file` does not enable it; it only changes the refusal to one that points to plain
      // paths, which go through the checks below.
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
  // Every component is tested, not just the last, so `/opt/Tool.app/readme` is refused for its
  // folder. The bound includes t.size() so that the final component, which has no slash after it,
  // ends the loop through `i = slash + 1`.
  for (std::size_t i = 0; i <= t.size();) {
    const auto slash = std::min(t.find('/', i), t.size());
    if (executable_component(t.substr(i, slash - i))) {
      return std::unexpected(OpenError("shell.open: refusing to open an executable file"));
    }
    i = slash + 1;
  }
  std::error_code ec;
  (void)std::filesystem::status(std::filesystem::path(std::string(t)), ec);
  // Whatever error the lookup reports, the caller gets this one message.
  if (ec) return std::unexpected(OpenError("shell.open: no such file or directory"));
  return {};
}

bool Policy::allows_navigation(std::string_view url) const {
  const std::string_view u = trim_unicode(url);
  if (u == "about:blank" || u == "about:srcdoc") return true;
  const auto origin = origin_of(u);
  if (!origin) return false;
  if (*origin == kAppOrigin) return true;
  // Compared as text with origin_of's result, so dev_origin has to be in the same form: lower
  // case, no path, no trailing slash.
  return dev_origin && *dev_origin == *origin;
}

// A star is a wildcard only at the end: `store.*` matches `store.get` but not `store`, and `*`
// alone matches everything.
bool pattern_matches(std::string_view pattern, std::string_view ability) {
  if (pattern.ends_with('*')) return ability.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == ability;
}

bool WindowScope::allows_ability(std::string_view ability) const {
  auto hit = [&](const std::string& p) { return pattern_matches(p, ability); };
  // Denial wins over `only`. Without an `only` list whatever is not denied is allowed, whereas an
  // empty list allows nothing.
  if (std::any_of(deny.begin(), deny.end(), hit)) return false;
  if (!only) return true;
  return std::any_of(only->begin(), only->end(), hit);
}

}  // namespace tavro::security
