/*
 * Reduces addresses to two comparison keys, a site host and a canonical address, and compares an
 * answer's sources with a page by them. Text passes through `parsed_with_host`, then
 * `site_host_of`, which swaps a grounding-redirect link's own host for the one in its fragment;
 * the canonical form puts the path and the filtered query behind that host. `grounding_link`
 * writes the fragment that `site_host_of` later reads, so the two must agree on its form. No
 * mutable state is shared, but functions that take a host expect it in the form `url_host`
 * returns.
 */
#include "visibility/matching.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "tavro/text.hpp"
#include "web/url/percent.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::visibility {

namespace {

// Compared with lower-cased names, so entries must be lower case; they match whole names, so
// "reference" is kept although "ref" is dropped.
constexpr std::array<std::string_view, 9> kTrackingNames = {
    "ref", "_ga", "gclid", "fbclid", "mc_cid", "mc_eid", "msclkid", "ref_src", "srsltid"};

// Refuses addresses that parse but carry no host, such as "mailto:" ones, so callers need not
// check for it.
std::optional<web::url::Url> parsed_with_host(std::string_view text) {
  auto url = web::url::Url::parse(tavro::text::trim_unicode(text));
  if (!url) return std::nullopt;
  const auto kind = url->host_kind();
  if (kind == web::url::HostKind::none || kind == web::url::HostKind::empty) return std::nullopt;
  return url;
}

std::string without_www(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return tavro::text::ascii_lower(host);
}

// The host a title names: a name of letters, digits, hyphens and dots with a dot in it, as the
// URL parser reads it; none for any other text ("Acme pricing", "acme", an address).
std::optional<std::string> host_named(std::string_view title) {
  const std::string_view text = tavro::text::trim_unicode(title);
  const bool name_chars = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return tavro::text::is_ascii_alnum(c) || c == '-' || c == '.';
  });
  if (!name_chars || text.find('.') == std::string_view::npos) return std::nullopt;
  // The character check above lets no slash, colon or "@" through, so the title can only land in
  // the host position of this address.
  const auto url = web::url::Url::parse(std::string("https://") + std::string(text) + "/");
  if (!url || url->host_kind() != web::url::HostKind::domain) return std::nullopt;
  if (url->hostname() != tavro::text::ascii_lower(text)) return std::nullopt;
  return url->hostname();
}

// The site a parsed URL stands for: its own host, or for a grounding-redirect link the one its
// fragment names.
std::optional<std::string> site_host_of(const web::url::Url& url) {
  const std::string host = url.hostname();
  if (host == kGroundingRedirectHost) {
    // The fragment is checked as strictly as a title, so an ordinary fragment like "top" names no
    // site.
    const auto named = host_named(url.fragment());
    if (!named) return std::nullopt;
    return without_www(*named);
  }
  return without_www(host);
}

}  // namespace

std::string grounding_link(std::string_view uri, std::string_view title) {
  auto url = web::url::Url::parse(tavro::text::trim_unicode(uri));
  if (!url || url->hostname() != kGroundingRedirectHost) return std::string(uri);
  const auto named = host_named(title);
  if (!named) return std::string(uri);
  std::string out = url->href();
  // An existing fragment is cut first, or the appended host would become part of it and not be
  // read back.
  if (const auto hash = out.find('#'); hash != std::string::npos) out.resize(hash);
  return out + "#" + *named;
}

std::optional<std::string> url_host(std::string_view url) {
  const auto parsed = parsed_with_host(url);
  if (!parsed) return std::nullopt;
  return site_host_of(*parsed);
}

std::vector<std::pair<std::string, std::string>> filter_query(std::string_view query) {
  auto pairs = web::url::parse_form(query);
  std::erase_if(pairs, [](const auto& pair) {
    const std::string name = tavro::text::ascii_lower(pair.first);
    return name.starts_with("utm_")
           || std::find(kTrackingNames.begin(), kTrackingNames.end(), name) != kTrackingNames.end();
  });
  return pairs;
}

namespace {

// The canonical form of a parsed URL whose site host is `host` (see `canonical_url`).
std::string canonical_of(const web::url::Url& parsed, std::string host) {
  // The root path "/" becomes empty, so an address with and without it gives the same key.
  std::string_view path = parsed.pathname_view();
  while (path.ends_with('/')) path.remove_suffix(1);
  auto pairs = filter_query(parsed.query());
  // Sorts by name, then value, so parameter order does not separate two addresses.
  std::sort(pairs.begin(), pairs.end());
  std::string out = std::move(host);
  out += path;
  out += '?';
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    out += pairs[i].first;
    out += '=';
    out += pairs[i].second;
  }
  return out;
}

}  // namespace

std::optional<std::string> canonical_url(std::string_view url) {
  const auto parsed = parsed_with_host(url);
  if (!parsed) return std::nullopt;
  std::optional<std::string> host = site_host_of(*parsed);
  if (!host) return std::nullopt;
  return canonical_of(*parsed, std::move(*host));
}

std::vector<std::string> own_site_urls(std::string_view site_host,
                                       const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  if (site_host.empty()) return out;
  std::unordered_set<std::string> keys;
  for (const std::string& url : urls) {
    // One parse of each address gives both its site and its canonical form.
    const auto parsed = parsed_with_host(url);
    if (!parsed) continue;
    std::optional<std::string> host = site_host_of(*parsed);
    if (!host || *host != site_host) continue;
    // The host is moved only after the comparison above. The set holds canonical forms, while the
    // list keeps the address as it was given.
    if (!keys.insert(canonical_of(*parsed, std::move(*host))).second) continue;
    out.push_back(url);
  }
  return out;
}

SourceMatch match_sources(std::string_view page_url, const std::vector<std::string>& cited,
                          const std::vector<std::string>& seen) {
  const std::string host = url_host(page_url).value_or(std::string());
  SourceMatch match{own_site_urls(host, cited), own_site_urls(host, seen), false};
  if (const auto page = canonical_url(page_url)) {
    // Searching the site's own cited pages is enough: equal canonical forms have equal hosts, and
    // dropped duplicates share the form of the one kept.
    match.exact_page =
        std::any_of(match.own_cited.begin(), match.own_cited.end(),
                    [&](const std::string& url) { return canonical_url(url) == page; });
  }
  return match;
}

std::int64_t cited_position(std::string_view page_host, const std::vector<std::string>& cited) {
  for (std::size_t i = 0; i < cited.size(); ++i) {
    // Addresses without a host never match but still take up a place, so a match after two such
    // entries is at 3.
    if (url_host(cited[i]) == page_host) return static_cast<std::int64_t>(i) + 1;
  }
  return 0;
}

std::vector<std::string> competitor_hosts(std::string_view page_host,
                                          const std::vector<std::string>& cited) {
  std::vector<std::string> out;
  std::unordered_set<std::string> listed;
  for (const std::string& url : cited) {
    auto host = url_host(url);
    // The insertion is tested last, so only hosts that go into the result are recorded as listed.
    if (!host || *host == page_host || !listed.insert(*host).second) continue;
    out.push_back(std::move(*host));
  }
  return out;
}

records::Retrieval classify_retrieval(std::string_view page_url, bool cited,
                                      const std::vector<std::string>& seen) {
  if (cited) return records::Retrieval::Cited;
  const auto page_host = url_host(page_url);
  bool any = false;
  for (const std::string& url : seen) {
    const auto host = url_host(url);  // none for a grounding-redirect link that names no site
    if (!host) continue;
    any = true;
    if (page_host && !page_host->empty() && *host == *page_host) {
      return records::Retrieval::SeenNotCited;
    }
  }
  // With no readable host among the seen sources, as with an empty list, nothing can be said; one
  // foreign host is enough for `NotSeen`.
  return any ? records::Retrieval::NotSeen : records::Retrieval::Unknown;
}

}  // namespace tavro_mox::visibility
