#pragma once

// The network checks of a page audit: a sample of the page's outbound links, the target of its
// canonical link, its og:image and the organisation's entity links (sameAs and Wikidata). The
// outcome is the report's `Resources` record and up to four checks ("outbound_links",
// "canonical_live", "og_image_live", "entity_graph"). No request failure is an error of the
// operation: each becomes a verdict and a plain-language detail inside a record.
//
// Link results are kept in a process-wide cache for 900 seconds (except timeouts), and entity
// verifications in another, so that a crawl does not ask the same link or the same Wikidata
// item again for every page.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/checks.hpp"
#include "records/page_report.hpp"
#include "records/resources.hpp"
#include "tavro/rt/executor.hpp"
#include "web/http/client.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::audit::remote {

namespace rt = tavro::rt;

// How long a link's or an entity's result is kept in its process-wide cache.
inline constexpr auto kCacheLifetime = std::chrono::seconds(900);

// The time limit of every request these checks send.
inline constexpr std::uint64_t kRequestTimeoutSeconds = 8;

// Where the entity verification asks Wikidata and Wikipedia. The defaults are the public
// services; tests point them at local fakes.
struct EntityConfig {
  // The Wikidata API ("/w/api.php" on the Wikidata host).
  std::string wikidata_base = "https://www.wikidata.org/w/api.php";
  // The Wikipedia API of a language; "{lang}" stands for the language code.
  std::string wikipedia_base = "https://{lang}.wikipedia.org/w/api.php";

  [[nodiscard]] std::string wikipedia_base_for(std::string_view lang) const;
};

// What the resource checks of one audit use besides the report.
struct ResourceConfig {
  EntityConfig entity;
  std::uint64_t timeout_seconds = kRequestTimeoutSeconds;  // per request
  // The audit's deadline: no request of the checks goes on past it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // The audit's trust in the address the user typed: a link, canonical or og:image on that
  // same origin (a local development server, say) is checked as the page was fetched.
  web::http::Trust trust;

  [[nodiscard]] web::http::TimeLimit limit() const { return {timeout_seconds, deadline}; }
};

// Checks what the report points to, replaces its `resources` and appends its checks to
// `checks`; hands the report back. Never fails. Of the report it reads only `final_url`,
// `canonical`, `outbound`, `social` and `entity`, so it can start before the rest is judged.
rt::Task<records::PageReport> check_resources(records::PageReport report,
                                              ResourceConfig config = {});

// One link: served from the cache when checked less than 900 seconds ago, else asked with HEAD
// (GET when HEAD is refused with 403, 405 or 501). A link on a local or private host is not
// asked unless `trust` covers it; one it covers is asked under it, and its result is cached
// apart, for checks whose trust covers it too. Never fails.
rt::Task<records::LinkStatus> check_link(std::string link,
                                         web::http::TimeLimit limit = kRequestTimeoutSeconds,
                                         web::http::Trust trust = {});

// `check_link` for every link, eight at a time, results in input order. A check that ends
// abnormally is left out, so the result can be shorter than the input.
rt::Task<std::vector<records::LinkStatus>> run_checks(
    std::vector<std::string> links, web::http::TimeLimit limit = kRequestTimeoutSeconds,
    web::http::Trust trust = {});

// The body of one fan-out task: the link's index within its batch and its result.
rt::Task<std::pair<std::size_t, records::LinkStatus>> check_link_task(std::size_t index,
                                                                      std::string link,
                                                                      web::http::TimeLimit limit,
                                                                      web::http::Trust trust);

// The og:image as a social platform fetches it: how it answers, its type, size and pixel
// dimensions read from its first 64 KiB. Local and private hosts as for `check_link`.
rt::Task<records::ImageStatus> check_image(std::string image_url,
                                           web::http::TimeLimit limit = kRequestTimeoutSeconds,
                                           web::http::Trust trust = {});

// The format and pixel size of an image from its first bytes.
struct ImageFacts {
  records::ImageFormatWord format;  // the empty word when not recognised
  std::int32_t width = 0;
  std::int32_t height = 0;
};
[[nodiscard]] ImageFacts sniff_image(std::string_view bytes);

// The verdict and detail of an HTTP status.
struct StatusVerdict {
  records::LinkVerdict verdict = records::LinkVerdict::unverified;
  std::string_view detail;
};
[[nodiscard]] StatusVerdict verdict_for_status(std::uint16_t status);

// At most 70 characters (Unicode scalar values); a longer text is cut to 70 and "…" added.
[[nodiscard]] std::string ellipsize(std::string_view text);

// The first `limit` items ellipsized and joined with ", ", with " and {n} more" when items were
// left out.
[[nodiscard]] std::string join_limited(const std::vector<std::string>& items, std::size_t limit);

// The URL's host without leading "www." labels, ASCII-lower-cased; empty when the trimmed text
// is not a URL with a host.
[[nodiscard]] std::string bare_host(std::string_view url);

// Whether the text holds a character other than the digits 0 to 9.
[[nodiscard]] bool has_non_digit(std::string_view text);

// ---- Entity verification ----

// Verifies the organisation's sameAs links, finds its Wikidata item (linked directly, through a
// Wikipedia article, or by searching its name) and compares the item's official websites with
// the site's host. Never fails: problems are reported in `error`.
rt::Task<records::EntityGraph> check_entity(records::EntityFacts facts, std::string final_url,
                                            ResourceConfig config = {});

// One GET with the request timeout; the answer as JSON, or why not ("HTTP {}", "answer too
// large", the client's or the JSON reader's message).
rt::Task<std::expected<nlohmann::json, std::string>> get_json(
    std::string url, web::http::TimeLimit limit = kRequestTimeoutSeconds);

// `base` with the pairs appended form-encoded, then "format=json".
[[nodiscard]] std::string wikidata_url(std::string_view base,
                                       std::vector<std::pair<std::string, std::string>> pairs);

// The official websites (P856) of a Wikidata item.
rt::Task<std::expected<std::vector<std::string>, std::string>> wikidata_official_site(
    std::string item, ResourceConfig config);

// The body of one search-candidate task: its index, its id and its official websites (empty when
// the lookup failed).
struct Candidate {
  std::size_t index = 0;
  std::string id;
  std::vector<std::string> official;
};
rt::Task<Candidate> wikidata_task(std::size_t index, std::string item, ResourceConfig config);

// The "entity_graph" check of a verification. The site is the organisation URL when it is not
// empty, otherwise the page's final URL.
[[nodiscard]] records::Check entity_check(const records::EntityGraph& graph,
                                          std::string_view org_url, std::string_view final_url);

// Empties the link and entity caches (tests use it to start from a clean process state).
void clear_caches();

namespace detail {
void clear_link_cache();
void clear_entity_cache();
}  // namespace detail

}  // namespace tavro_mox::audit::remote
