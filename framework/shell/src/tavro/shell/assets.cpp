/*
 * Answers page requests with files from the runner's asset lookup, falling back to a built-in page
 * and script. serve_asset turns the path into a name and picks the asset, and asset_reply then
 * settles the status: 304 for a known tag, 416 or 206 for a byte range, otherwise 200 with the
 * whole file. The tag is checked before the range, so a request carrying both can end as a 304.
 * The helpers keep no state between calls, and a reply's body is a copy of the asset's bytes.
 */
#include "tavro/shell/assets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "tavro/shell/protocol.hpp"
#include "tavro/text.hpp"

namespace tavro::shell::assets {

namespace {

constexpr std::string_view index_name = "index.html";

// The first header of that name (ASCII letter case ignored) as protocol text: absent, and also
// absent when its value holds anything but tab and visible ASCII.
std::optional<std::string_view> header_value(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    // The first header of that name decides. If its value is unusable the result is empty, even
    // when a later header of the same name would do.
    if (text::ascii_iequals(key, name)) return protocol::header_text(value);
  }
  return std::nullopt;
}

bool is_html(std::string_view content_type) {
  // A prefix test, so "text/html; charset=utf-8" counts as well. Letter case matters here.
  return content_type.size() > 8 && content_type.starts_with("text/html");
}

// A decimal number of a byte range: digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> range_number(std::string_view s) {
  // from_chars does not accept a leading "+", so it is removed first; the digit check then refuses
  // a second sign.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!text::is_ascii_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Overflow ends here: 18446744073709551616, one past the 64-bit range, sets ec and gives no
  // number.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// ignored leads to the full file with 200, unsatisfiable to 416 and slice to 206.
enum class RangeKind { ignored, unsatisfiable, slice };
struct Range {
  RangeKind kind = RangeKind::ignored;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

// A `range` header against a file of `len` bytes. One range only: a list of ranges is not
// served.
Range parse_range(std::string_view value, std::uint64_t len) {
  constexpr std::string_view unit = "bytes=";
  // Another unit is ignored, not refused, so the client still gets the whole file.
  if (!value.starts_with(unit)) return {};
  const Range unsatisfiable{RangeKind::unsatisfiable};
  // An empty file has no byte to serve, and the len - 1 used below would wrap around for a length
  // of 0.
  if (len == 0) return unsatisfiable;
  const std::string_view bounds = text::trim_http_tab_or_space(value.substr(unit.size()));
  if (bounds.find(',') != std::string_view::npos) return unsatisfiable;
  const std::size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return unsatisfiable;
  const std::string_view first_text = text::trim_http_tab_or_space(bounds.substr(0, dash));
  const std::string_view second_text = text::trim_http_tab_or_space(bounds.substr(dash + 1));
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> second;
  // An empty side means an open bound and is allowed, while text that is not a number refuses the
  // range. The assignment inside the condition stores the parsed bound.
  if (!first_text.empty() && !(first = range_number(first_text))) return unsatisfiable;
  if (!second_text.empty() && !(second = range_number(second_text))) return unsatisfiable;

  Range r{RangeKind::slice};
  if (first && second) {
    r.start = *first;
    // An end past the file is cut to its last byte: with 100 bytes, "bytes=90-500" becomes 90 to
    // 99.
    r.end = std::min(*second, len - 1);
  } else if (first) {
    r.start = *first;
    r.end = len - 1;
  } else if (second) {
    if (*second == 0) return unsatisfiable;
    // Without a first number, the second is a count from the end: with 100 bytes, "bytes=-30"
    // starts at 70. A count above the length means the whole file, and testing for it keeps the
    // unsigned subtraction from wrapping.
    r.start = *second > len ? 0 : len - *second;
    r.end = len - 1;
  } else {
    return unsatisfiable;
  }
  // Refuses a start behind the file, such as "bytes=100-" for 100 bytes, and a reversed range such
  // as "bytes=50-40". A slice that passes has start <= end < len, which asset_reply relies on when
  // it cuts the bytes.
  if (r.start > len - 1 || r.start > r.end) return unsatisfiable;
  return r;
}

// Whether an `if-none-match` value names the quoted tag: its comma-separated entries, blanks
// trimmed, compared exactly ("*" and weak tags never match).
bool names_tag(std::string_view header, std::string_view quoted_tag) {
  while (true) {
    const std::size_t comma = header.find(',');
    // With no comma left, substr(0, npos) takes the whole rest, so the last entry is compared
    // before the loop gives up.
    if (text::trim_http_tab_or_space(header.substr(0, comma)) == quoted_tag) return true;
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

Reply not_found() {
  Reply r;
  r.status = 404;
  r.headers.emplace_back("content-type", protocol::text_type);
  const std::string_view body = "not found";
  r.body.assign(body.begin(), body.end());
  return r;
}

}  // namespace

// Looks at the part between the last "-" and the last dot: "app-1a2b3c4d.js" gives "1a2b3c4d",
// which qualifies. "app-settings.js" has eight letters but no digit and does not. In
// "app-1a2b3c4d.js.map" the part is "1a2b3c4d.js", whose dot rules it out.
bool is_fingerprinted(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Refusing a dot at position 0 also keeps dot - 1 below from wrapping.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::size_t dash = name.rfind('-', dot - 1);
  if (dash == std::string_view::npos) return false;
  const std::string_view print = name.substr(dash + 1, dot - dash - 1);
  return print.size() >= 8
         && std::all_of(print.begin(), print.end(),
                        [](char c) { return text::is_ascii_alnum(c) || c == '_'; })
         && std::any_of(print.begin(), print.end(), text::is_ascii_digit);
}

Reply with_csp(Reply reply, std::optional<std::string_view> policy, bool html) {
  if (!html || !policy) return reply;
  const bool has_control = std::any_of(policy->begin(), policy->end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
  if (has_control) return reply;
  // An existing policy is replaced, not joined by a second one, because browsers enforce every
  // policy header they receive together.
  const auto existing = std::find_if(reply.headers.begin(), reply.headers.end(), [](const auto& h) {
    return h.first == "content-security-policy";
  });
  if (existing != reply.headers.end()) {
    existing->second = std::string(*policy);
  } else {
    reply.headers.emplace_back("content-security-policy", std::string(*policy));
  }
  return reply;
}

Reply asset_reply(const Runner& runner, std::string_view name, const Asset& asset,
                  const Request& request) {
  const bool html = is_html(asset.mime);
  const std::string_view cache =
      !html && is_fingerprinted(name) ? cache_immutable : cache_revalidate;
  std::optional<std::string> etag;
  // The quotes are part of the tag as sent over HTTP, and names_tag compares them too.
  if (asset.etag) etag = fmt::format("\"{}\"", *asset.etag);
  const std::optional<std::string_view> policy =
      runner.csp ? std::optional<std::string_view>(*runner.csp) : std::nullopt;

  if (etag) {
    if (const auto match = header_value(request, "if-none-match");
        match && names_tag(*match, *etag)) {
      Reply r;
      r.status = 304;
      r.headers.emplace_back("etag", *etag);
      r.headers.emplace_back("cache-control", cache);
      return r;
    }
  }

  const AssetReply head{std::string(asset.mime), std::string(cache), etag};
  const std::uint64_t len = asset.bytes.size();
  if (const auto range_header = header_value(request, "range")) {
    const Range range = parse_range(*range_header, len);
    if (range.kind == RangeKind::unsatisfiable) {
      Reply r;
      r.status = 416;
      // The "*" form carries no range, only the full length, from which the client can work out a
      // valid request.
      r.headers.emplace_back("content-range", fmt::format("bytes */{}", len));
      return r;
    }
    if (range.kind == RangeKind::slice) {
      Reply r = build_response(206, head);
      r.headers.emplace_back("content-range",
                             fmt::format("bytes {}-{}/{}", range.start, range.end, len));
      r = with_csp(std::move(r), policy, html);
      // The end is inclusive, hence the + 1: 90 to 99 is 10 bytes.
      const auto slice = asset.bytes.subspan(range.start, range.end - range.start + 1);
      r.body.assign(slice.begin(), slice.end());
      return r;
    }
  }

  Reply r = with_csp(build_response(200, head), policy, html);
  r.body.assign(asset.bytes.begin(), asset.bytes.end());
  return r;
}

Reply serve_asset(const Runner& runner, std::string_view path, const Request& request) {
  std::string_view name = path;
  while (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = index_name;

  if (runner.assets) {
    if (const auto found = runner.assets(name)) return asset_reply(runner, name, *found, request);
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // A last segment without a dot is taken for a route of the page, so "reports/3" gets
    // index.html, while a missing "app.js" goes on towards the 404 instead of receiving HTML.
    if (last.find('.') == std::string_view::npos) {
      if (const auto index = runner.assets(index_name)) {
        return asset_reply(runner, index_name, *index, request);
      }
    }
  }
  // The built-in files come last, so an asset of the same name from the runner wins. Only the
  // exact names match: a route such as "reports" ends in 404 if the runner has no index.html.
  if (name == index_name) return asset_reply(runner, index_name, builtin_page(), request);
  if (name == builtin_script_name) {
    return asset_reply(runner, builtin_script_name, builtin_script(), request);
  }
  return not_found();
}

}  // namespace tavro::shell::assets
