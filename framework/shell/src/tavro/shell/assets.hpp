#pragma once

// Serving the embedded web interface: every path of the private scheme that no reserved route
// (under "/__") takes.
//
// serve_asset strips the leading "/" characters of the path ("index.html" when nothing is left)
// and asks the Runner's asset resolver for the file. A miss whose last path segment holds no "."
// is a route of the single-page interface and gets "index.html"; "index.html" itself falls back
// to the framework's built-in page when the resolver has none; anything else is 404 "not found".
// A found file is answered with its caching rule (fingerprinted names are immutable for a year,
// everything else is revalidated through its entity tag), conditional requests (304), one byte
// range (206, or 416 when it cannot be satisfied) and, for HTML, the Runner's
// Content-Security-Policy. Asset replies carry no `x-tavro-status`, pass no request guard and log
// nothing.
//
// Everything here is a pure function of its arguments (the resolver is stateless): no lock, any
// thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tavro/shell/mime.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::assets {

// `cache-control` of fingerprinted files, and of everything else.
inline constexpr std::string_view cache_immutable = "public, max-age=31536000, immutable";
inline constexpr std::string_view cache_revalidate = "no-cache";

// Whether the name carries a content fingerprint: between the last "-" before its last "." and
// that "." stand at least 8 ASCII letters, digits or "_", among them at least one digit
// ("assets/index-kFWos2zt.js" does, "icon.svg" does not).
[[nodiscard]] bool is_fingerprinted(std::string_view name);

// The reply with `content-security-policy` set to `policy` when the asset is HTML and a policy
// is given; a policy that holds a control character other than tab (or DEL) is left out.
[[nodiscard]] Reply with_csp(Reply reply, std::optional<std::string_view> policy, bool is_html);

// The reply for a found asset under `name`: 200 with the whole file, 304 when `if-none-match`
// names its entity tag, 206 or 416 for a `range` header.
[[nodiscard]] Reply asset_reply(const Runner& runner, std::string_view name, const Asset& asset,
                                const Request& request);

// The framework's own page for an application without an interface: a self-contained card that
// tries the protocol (a few commands and the event poll). Its script is the second built-in file,
// `builtin_script_name`, loaded from the page's own origin because the page's policy allows no
// inline script.
inline constexpr std::string_view builtin_script_name = "tavro-fallback.js";
[[nodiscard]] Asset builtin_page();
[[nodiscard]] Asset builtin_script();

// The reply for a path that is not a reserved route.
[[nodiscard]] Reply serve_asset(const Runner& runner, std::string_view path,
                                const Request& request);

}  // namespace tavro::shell::assets
