/*
 * Builds text forms of URLs that can be compared for equality. Both forms share one base made from
 * the parsed URL and differ in how they treat surrounding white space and a missing query.
 */
#include "web/url/keys.hpp"

#include "tavro/text.hpp"
#include "web/intl/language.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::web::url {
namespace {

// Scheme, lower-cased host and the path without trailing "/" of an absolute URL with a
// (non-empty) host; the URL itself comes back for its query.
std::optional<std::string> key_base(std::string_view text, std::optional<Url>& parsed) {
  // Handed back through the parameter so that the callers can read the query without parsing
  // again.
  parsed = Url::parse(text);
  if (!parsed) return std::nullopt;
  const HostKind kind = parsed->host_kind();
  if (kind == HostKind::none || kind == HostKind::empty) return std::nullopt;
  std::string out(parsed->scheme());
  out += "://";
  out += tavro::text::ascii_lower(parsed->hostname());
  // "/a//" and "/a" end up alike, and "/" becomes empty.
  std::string_view path = parsed->pathname_view();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  out += path;
  return out;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
  std::optional<Url> parsed;
  std::optional<std::string> form = key_base(text, parsed);
  if (!form) return std::nullopt;
  *form += '?';
  *form += parsed->query();
  return form;
}

bool same_url(std::string_view a, std::string_view b) {
  const auto form_a = normalize_url(a);
  const auto form_b = normalize_url(b);
  if (form_a && form_b) return *form_a == *form_b;
  // This lets two equal texts without a form, such as the same mailto: URL, still match.
  return a == b;
}

std::optional<std::string> url_key(std::string_view text) {
  std::optional<Url> parsed;
  std::optional<std::string> key = key_base(tavro::text::trim_unicode(text), parsed);
  if (!key) return std::nullopt;
  // Unlike in normalize_url(), "/a" and "/a?" get different keys.
  if (parsed->has_query()) {
    *key += '?';
    *key += parsed->query();
  }
  return key;
}

bool is_absolute_url(std::string_view text) {
  return Url::parse(text).has_value();
}

}  // namespace tavro_mox::web::url
