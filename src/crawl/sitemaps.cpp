/*
 * Finds the page URLs a site announces in its sitemaps and decides which URLs belong to a crawl.
 * discover_urls drives the work: it fetches robots.txt, takes the sitemap addresses from it or
 * falls back to a fixed path, passes each through in_scope_url before fetching it, and scans the
 * bodies with sitemap_locs. The documents are searched as plain text, so malformed XML costs at
 * most some entries and raises no error. Scope rests on host_key and the port, while visit_key
 * serves only to compare URL texts.
 */
#include "crawl/sitemaps.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "tavro/codec/format.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/guard.hpp"
#include "web/http/text.hpp"

namespace tavro_mox::crawl {

namespace {

constexpr std::string_view kLocOpen = "<loc>";
constexpr std::string_view kLocClose = "</loc>";

// An entity name is at most 9 bytes, so its ";" lies within the 10 bytes after the "&".
constexpr std::size_t kReferenceWindow = 10;

// The character a reference name ("amp", "#233", "#xE9") stands for, or none.
std::optional<std::string> decode_reference(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  int base = 10;
  if (name.starts_with('x') || name.starts_with('X')) {
    base = 16;
    name.remove_prefix(1);
  }
  // std::from_chars accepts no leading plus sign, so one is removed here; "#+65" therefore decodes
  // like "#65", to "A".
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t code = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), code, base);
  // The whole name has to be digits of the base: "#12z" stops at the "z" and is refused, as is a
  // number too large for 32 bits.
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  std::string out;
  tavro::codec::append_utf8(out, static_cast<char32_t>(code));
  return out;
}

// Decodes the character references of one loc value, left to right, each once.
std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // amp + 1 is at most the size of the text, so an "&" at the very end gives an empty window
    // rather than an exception.
    const std::string_view window = text.substr(amp + 1, kReferenceWindow);
    const std::size_t semi = window.find(';');
    std::optional<std::string> decoded;
    if (semi != std::string_view::npos) decoded = decode_reference(window.substr(0, semi));
    if (decoded) {
      out += *decoded;
      // Scanning resumes after the ";", so decoded output is not decoded again: "&amp;lt;" becomes
      // "&lt;", not "<".
      i = amp + 1 + semi + 1;
    } else {
      // A bare "&", as in "a=1&b=2", or an unknown name stays as written, and the scan goes on
      // just behind it.
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

bool has_host(const web::url::Url& url) {
  return !url.hostname().empty();
}

// The body of a GET as text, or none when the request or the reading fails.
rt::Task<std::optional<std::string>> fetch_text(web::url::Url url, std::uint64_t timeout_seconds,
                                                web::http::Trust trust) {
  web::http::Request request = web::http::get(url, timeout_seconds);
  request.trust(std::move(trust));
  auto response = co_await request.send();
  if (!response) co_return std::nullopt;
  auto text = co_await web::http::read_text(*std::move(response));
  if (!text) co_return std::nullopt;
  co_return *std::move(text);
}

// The Sitemap values of a robots.txt: every line that contains "sitemap:" in any letter case
// gives the trimmed text after its first occurrence.
std::vector<std::string> sitemap_lines(std::string_view robots) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= robots.size()) {
    std::size_t end = robots.find('\n', start);
    if (end == std::string_view::npos) end = robots.size();
    const std::string_view line = tavro::text::trim_unicode(robots.substr(start, end - start));
    const std::string lower = tavro::text::ascii_lower(line);
    // Lowering ASCII letters moves no bytes, so the position found in the copy also holds in line,
    // from which the value is cut with its letter case intact.
    const std::size_t at = lower.find("sitemap:");
    if (at != std::string::npos) {
      const std::string_view value =
          tavro::text::trim_unicode(line.substr(at + std::string_view("sitemap:").size()));
      if (!value.empty()) out.emplace_back(value);
    }
    start = end + 1;
  }
  return out;
}

void append_all(std::vector<std::string>& to, std::vector<std::string> from) {
  for (std::string& s : from) to.push_back(std::move(s));
}

}  // namespace

std::size_t url_cap(std::int64_t max_pages) {
  // The floor of 50 also covers zero and negative input before the cast to an unsigned type: 10
  // pages give 50, 100 pages give 400.
  return static_cast<std::size_t>(std::max<std::int64_t>(4 * max_pages, 50));
}

std::vector<std::string> sitemap_locs(std::string_view document) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = document.find(kLocOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t value_start = open + kLocOpen.size();
    const std::size_t close = document.find(kLocClose, value_start);
    // A value that is never closed ends the scan; the values found before it are kept.
    if (close == std::string_view::npos) break;
    const std::string_view value =
        tavro::text::trim_unicode(document.substr(value_start, close - value_start));
    // Trimming comes before decoding, so white space written as a character reference stays in the
    // value.
    if (!value.empty()) out.push_back(decode_references(value));
    pos = close + kLocClose.size();
  }
  return out;
}

std::optional<web::url::Url> in_scope_url(std::string_view text, const web::url::Url& seed) {
  // No base is given, so the text has to be an absolute URL; a relative loc is not resolved
  // against the seed.
  auto url = web::url::Url::parse(tavro::text::trim_unicode(text));
  if (!url) return std::nullopt;
  const std::string_view scheme = url->scheme();
  if (scheme.size() < 4 || !scheme.starts_with("http")) return std::nullopt;
  if (!has_host(*url) || !has_host(seed)) return std::nullopt;
  const std::string host = url->hostname();
  if (!same_site(host, seed.hostname()) || !same_port(*url, seed)) return std::nullopt;
  if (web::http::is_local_host(host)) return std::nullopt;
  return url;
}

std::string host_key(std::string_view host) {
  std::string key = tavro::text::ascii_lower(host);
  std::string_view rest = key;
  while (rest.starts_with("www.")) rest.remove_prefix(4);
  return std::string(rest);
}

bool same_site(std::string_view a, std::string_view b) {
  return host_key(a) == host_key(b);
}

bool same_port(const web::url::Url& a, const web::url::Url& b) {
  return a.port() == b.port();
}

std::string visit_key(std::string_view url) {
  std::string key(url.substr(0, url.find('#')));
  auto ends = [&key](std::string_view tail, std::size_t min) {
    return key.size() >= min && std::string_view(key).ends_with(tail);
  };
  if (ends("/index.html", 11)) {
    // Removing 10 of the 11 characters of "/index.html" leaves its slash; the two shorter names
    // lose 9 of 10 for the same reason.
    key.resize(key.size() - 10);
  } else if (ends("/index.htm", 10) || ends("/index.php", 10)) {
    key.resize(key.size() - 9);
  }
  // The scheme and a bare origin account for three slashes, so only a fourth shows a path to
  // shorten: "/docs/index.html" has become "/docs/" above and ends as "/docs".
  if (!key.empty() && key.back() == '/' && std::ranges::count(key, '/') > 3) key.pop_back();
  return key;
}

rt::Task<std::vector<std::string>> discover_urls(web::url::Url seed, std::size_t cap,
                                                 std::uint64_t timeout_seconds,
                                                 web::http::Trust trust) {
  std::vector<std::string> sitemaps;
  if (auto robots_url = web::url::Url::parse("/robots.txt", &seed)) {
    auto robots = co_await fetch_text(*std::move(robots_url), timeout_seconds, trust);
    if (robots) sitemaps = sitemap_lines(*robots);
  }
  // The fallback is used when robots.txt could not be read or names no sitemap, not when the
  // sitemaps it names turn out to be unusable.
  if (sitemaps.empty()) {
    if (auto fallback = web::url::Url::parse("/sitemap.xml", &seed)) {
      sitemaps.push_back(fallback->href());
    }
  }

  std::vector<std::string> urls;
  for (std::size_t n = 0; n < sitemaps.size(); ++n) {
    // The limit counts list positions, not successful fetches: an entry that is out of scope or
    // fails to load still uses up one of the four.
    if (n >= kSitemapDocuments || urls.size() >= cap) break;
    auto url = in_scope_url(sitemaps[n], seed);
    if (!url) continue;
    auto body = co_await fetch_text(*std::move(url), timeout_seconds, trust);
    if (!body) continue;
    std::vector<std::string> locs = sitemap_locs(*body);
    // The tag is matched without its ">" because the root element usually carries attributes such
    // as a namespace.
    if (body->find("<sitemapindex") == std::string::npos) {
      append_all(urls, std::move(locs));
      if (urls.size() >= cap) break;
      continue;
    }
    // An index: its first three children, each read as a list of pages.
    bool full = false;
    // Skipped children count towards the limit here as well. A child is not tested for being an
    // index itself, which keeps the descent to one level.
    for (std::size_t c = 0; c < locs.size() && c < kIndexChildren; ++c) {
      auto child = in_scope_url(locs[c], seed);
      if (!child) continue;
      auto child_body = co_await fetch_text(*std::move(child), timeout_seconds, trust);
      if (!child_body) continue;
      append_all(urls, sitemap_locs(*child_body));
      if (urls.size() >= cap) {
        full = true;
        break;
      }
    }
    if (full) break;
  }

  // The cut comes before the filter, so fewer than cap URLs may return: with a cap of 50, 60 URLs
  // read and 10 foreign ones among the first 50, 40 remain.
  if (urls.size() > cap) urls.resize(cap);
  std::vector<std::string> kept;
  const std::string seed_host = seed.hostname();
  for (std::string& text : urls) {
    auto url = web::url::Url::parse(text);
    if (!url || !has_host(*url) || !same_site(url->hostname(), seed_host) || !same_port(*url, seed))
      continue;
    // The text is kept as the sitemap gave it after decoding, not in the parser's normalised form.
    kept.push_back(std::move(text));
  }
  co_return kept;
}

}  // namespace tavro_mox::crawl
