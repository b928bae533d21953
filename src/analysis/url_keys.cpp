/*
 * Reduces URLs to strings that can be compared, and searches robots directive lists. key_base
 * builds the part both URL forms share, and normalize_url and url_key each add the query in their
 * own way. The two forms must not be compared with each other: without a query one ends in "?" and
 * the other does not.
 */
#include "analysis/url_keys.hpp"

#include "analysis/url.hpp"

namespace tavro_mox::seo {
namespace {

// Scheme, lower-cased host and the path without trailing "/" of an absolute URL with a
// (non-empty) host; the URL itself comes back for its query.
std::optional<std::string> key_base(std::string_view text, std::optional<url::Url>& parsed) {
  parsed = url::Url::parse(text);
  if (!parsed) return std::nullopt;
  const url::HostKind kind = parsed->host_kind();
  if (kind == url::HostKind::none || kind == url::HostKind::empty) return std::nullopt;
  std::string out(parsed->scheme());
  out += "://";
  for (const char c : parsed->hostname()) {
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  // The path "/" becomes empty, so a bare host gives the same base with or without its slash.
  std::string_view path = parsed->pathname_view();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  out += path;
  return out;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
  std::optional<url::Url> parsed;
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
  return a == b;
}

std::optional<std::string> url_key(std::string_view text) {
  std::optional<url::Url> parsed;
  std::optional<std::string> key = key_base(intl::trim(text), parsed);
  if (!key) return std::nullopt;
  if (parsed->has_query()) {
    *key += '?';
    *key += parsed->query();
  }
  return key;
}

bool is_absolute_url(std::string_view text) {
  return url::Url::parse(text).has_value();
}

bool has_directive(std::string_view list, std::string_view first, std::string_view second) {
  // A longer piece must have ":" right before the name: "googlebot:noindex" has 17 characters, the
  // name 7, and index 9 is the colon. The size test keeps that index from wrapping below zero.
  const auto matches = [](std::string_view piece, std::string_view name) {
    return piece == name
           || (piece.size() > name.size() && piece.ends_with(name)
               && piece[piece.size() - name.size() - 1] == ':');
  };
  std::string piece;
  for (;;) {
    const std::size_t comma = list.find(',');
    piece.clear();
    for (const char c : intl::trim(list.substr(0, comma))) {
      if (c != ' ') piece += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    if (matches(piece, first) || matches(piece, second)) return true;
    // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace tavro_mox::seo
