#pragma once

// Where a crawl starts and what belongs to it: the URLs of the site's sitemaps (the Sitemap
// lines of robots.txt, else /sitemap.xml, with one level of sitemap indexes followed), the rule
// that keeps a URL on the seed's site, and the keys under which two URL texts count as the same
// site or the same page.
//
// Discovery is polite by construction: one robots.txt, at most four sitemap documents and three
// children of each index it reads. It never fails; what cannot be fetched or read is skipped.
// Everything but `discover_urls` is pure and safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "web/http/guard.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::crawl {

namespace rt = tavro::rt;

// The sitemap documents looked at, and the children of one index that are read.
inline constexpr std::size_t kSitemapDocuments = 4;
inline constexpr std::size_t kIndexChildren = 3;

// How many sitemap URLs a crawl of `max_pages` (already clamped) takes at most:
// max(4 × max_pages, 50).
[[nodiscard]] std::size_t url_cap(std::int64_t max_pages);

// The decoded values of the <loc> elements of a sitemap or sitemap index, in document order.
// The text is not parsed as XML: "<loc>" must be written exactly so, and only the five XML
// entity names and numeric character references are decoded.
[[nodiscard]] std::vector<std::string> sitemap_locs(std::string_view document);

// The URL when `text` may be fetched as part of a crawl from `seed`: http(s), on the seed's site
// and port, not on a local host. None otherwise.
[[nodiscard]] std::optional<web::url::Url> in_scope_url(std::string_view text,
                                                        const web::url::Url& seed);

// The host in ASCII lower case without its leading "www." labels.
[[nodiscard]] std::string host_key(std::string_view host);

// Whether two hosts are the same site: their host keys are equal.
[[nodiscard]] bool same_site(std::string_view a, std::string_view b);

// Whether two URLs name the same port, a scheme's default port counting as none (so http and
// https on their usual ports stay one site). Another port of a host is another origin, whose
// robots.txt a crawl never reads: a crawl keeps to its seed's port, and everything on another
// port is out of its scope.
[[nodiscard]] bool same_port(const web::url::Url& a, const web::url::Url& b);

// The key under which the crawl's seen set holds a URL text: no fragment, a final
// /index.html, /index.htm or /index.php reduced to "/", and a final "/" dropped unless it is
// the slash of a bare origin. Only a key: the crawl fetches the text as it was queued.
[[nodiscard]] std::string visit_key(std::string_view url);

// The page URLs the sitemaps of the seed's site list, in order, at most `cap` of them and only
// those on the seed's site and port (repeats kept). Each request has the time limit
// `timeout_seconds` and the crawl's trust.
rt::Task<std::vector<std::string>> discover_urls(web::url::Url seed, std::size_t cap,
                                                 std::uint64_t timeout_seconds,
                                                 web::http::Trust trust = {});

}  // namespace tavro_mox::crawl
