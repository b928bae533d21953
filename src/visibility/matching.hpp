#pragma once

// The cited and seen sources of one answer compared with the probed page: by host for "the
// site" (a leading "www." aside, another subdomain is another site) and by a canonical form of
// the whole address for "the page" (scheme, port, fragment, trailing slashes and tracking pairs
// aside, the other query pairs sorted). Pure functions; an address that does not parse is
// skipped or absent, never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/answers.hpp"

namespace tavro_mox::visibility {

// The host of the redirect links that Gemini's grounding chunks carry: says nothing about which
// site the search reached. The chunk's title names that site; the link as an answer keeps it
// carries the site in its fragment ("https://vertexaisearch…/grounding-api-redirect/…#acme.test",
// `grounding_link`), so that the link still leads to the page and every match reads the site
// from it. A redirect link without one stands for no site.
inline constexpr std::string_view kGroundingRedirectHost = "vertexaisearch.cloud.google.com";

// The link of one grounding chunk as an answer keeps it: a redirect link whose title names a host
// ("acme.test", "www.Acme.test") with that host, lower-cased, as its fragment; any other link
// unchanged.
[[nodiscard]] std::string grounding_link(std::string_view uri, std::string_view title);

struct SourceMatch {
  std::vector<std::string> own_cited;  // pages on the site among the cited sources
  std::vector<std::string> own_seen;   // pages on the site among the seen sources
  bool exact_page = false;             // the probed page itself is cited

  friend bool operator==(const SourceMatch&, const SourceMatch&) = default;
};

// The host without its leading "www." (each one) in ASCII lower case; none when the trimmed text
// is not an absolute URL with a host. A grounding-redirect link's host is the one its fragment
// names, none without one.
[[nodiscard]] std::optional<std::string> url_host(std::string_view url);
// "{host}{path without trailing slashes}?{kept pairs, sorted}"; none without a host.
[[nodiscard]] std::optional<std::string> canonical_url(std::string_view url);
// The query pairs matching keeps, in query order: no "utm_…", "ref", "_ga", "gclid", …
[[nodiscard]] std::vector<std::pair<std::string, std::string>> filter_query(std::string_view query);
// The URLs of the list on the site, one per distinct page, the first text met for it.
[[nodiscard]] std::vector<std::string> own_site_urls(std::string_view site_host,
                                                     const std::vector<std::string>& urls);
[[nodiscard]] SourceMatch match_sources(std::string_view page_url,
                                        const std::vector<std::string>& cited,
                                        const std::vector<std::string>& seen);
// The 1-based place of the first cited URL on the page's host; 0 when none is.
[[nodiscard]] std::int64_t cited_position(std::string_view page_host,
                                          const std::vector<std::string>& cited);
// The other hosts cited, in order of first appearance (a grounding-redirect link counts as the
// site its fragment names, or none).
[[nodiscard]] std::vector<std::string> competitor_hosts(std::string_view page_host,
                                                        const std::vector<std::string>& cited);
[[nodiscard]] records::Retrieval classify_retrieval(std::string_view page_url, bool cited,
                                                    const std::vector<std::string>& seen);

}  // namespace tavro_mox::visibility
