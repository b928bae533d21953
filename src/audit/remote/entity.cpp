// Entity verification: the organisation's sameAs links, its Wikidata item and the item's
// official websites compared with the site's host.

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "audit/check.hpp"
#include "audit/remote/resources.hpp"
#include "tavro/codec/outside_json.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/intl/language.hpp"
#include "web/url/percent.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit::remote {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Compared with the size before an insert, so the map can reach 501 entries; the next store then
// empties it and starts again with one.
constexpr std::size_t kEntityCacheLimit = 500;
constexpr std::size_t kMaxEntityBytes = 1048576;
constexpr std::size_t kMaxSameAsChecks = 30;
constexpr std::string_view kWikidataDomain = "wikidata.org";
constexpr std::string_view kWikipediaSuffix = ".wikipedia.org";

constexpr CheckMeta kEntityGraph = catalogue_entry("entity_graph");

// `mu` guards `entries`. Each entry pairs the moment it was stored with the graph, and the key is
// the one built in `check_entity`.
struct EntityCache {
  std::mutex mu;
  std::unordered_map<std::string, std::pair<Clock::time_point, records::EntityGraph>> entries;
};

EntityCache& entity_cache() {
  // Allocated once and never freed, so no destructor runs at exit while another thread may still
  // be using the cache.
  static auto* cache = new EntityCache();
  return *cache;
}

// Hands out a copy made under the lock, so the caller holds nothing that a later store or clear
// could invalidate. An expired entry counts as a miss but stays in the map until it is overwritten
// or the map is cleared.
std::optional<records::EntityGraph> cached_entity(const std::string& key) {
  auto& cache = entity_cache();
  std::lock_guard lock(cache.mu);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - it->second.first)
      >= kCacheLifetime) {
    return std::nullopt;
  }
  return it->second.second;
}

void store_entity(const std::string& key, const records::EntityGraph& graph) {
  auto& cache = entity_cache();
  std::lock_guard lock(cache.mu);
  if (cache.entries.size() > kEntityCacheLimit) cache.entries.clear();
  cache.entries.insert_or_assign(key, std::make_pair(Clock::now(), graph));
}

using tavro::text::ascii_lower;

// Looks up a JSON pointer path without throwing when it is absent. The result points into `value`
// and is valid only as long as that document lives. A JSON null that is present still gives a
// non-null pointer, which is why callers test the type as well.
const json* pointer(const json& value, const char* path) {
  const json::json_pointer ptr(path);
  return value.contains(ptr) ? &value.at(ptr) : nullptr;
}

// The last non-empty segment of a path.
std::string_view last_segment(std::string_view path) {
  // Trailing slashes are peeled off one at a time: "/wiki/Q42/" first yields an empty segment, is
  // cut to "/wiki/Q42", and then yields "Q42".
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!segment.empty()) return segment;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return {};
}

// An item id linked from a Wikidata page: "Q" and digits as the last path segment.
std::optional<std::string> linked_item(const std::vector<std::string>& same_as) {
  for (const std::string& entry : same_as) {
    auto parsed = web::url::Url::parse(tavro::text::trim_unicode(entry));
    if (!parsed) continue;
    const std::string host = parsed->hostname();
    if (host.size() < kWikidataDomain.size() || !host.ends_with(kWikidataDomain)) continue;
    const std::string_view path = parsed->pathname_view();
    if (!path.starts_with('/')) continue;
    const std::string_view segment = last_segment(path);
    // The length test refuses a bare "Q", whose rest would be empty and so contain no non-digit.
    // The first entry that fits wins; later ones are not looked at.
    if (segment.size() > 1 && segment.front() == 'Q' && !has_non_digit(segment.substr(1))) {
      return std::string(segment);
    }
  }
  return std::nullopt;
}

struct Article {
  std::string lang;
  std::string title;
};

// The first Wikipedia article linked from sameAs with a language and a title.
std::optional<Article> linked_article(const std::vector<std::string>& same_as) {
  for (const std::string& entry : same_as) {
    auto parsed = web::url::Url::parse(tavro::text::trim_unicode(entry));
    if (!parsed) continue;
    const std::string host = ascii_lower(parsed->hostname());
    // "Less or equal" demands at least one character before the suffix, since that part supplies
    // the language.
    if (host.size() <= kWikipediaSuffix.size() || !host.ends_with(kWikipediaSuffix)) continue;
    std::string_view lang = std::string_view(host).substr(0, host.size() - kWikipediaSuffix.size());
    while (lang.starts_with("www.")) lang.remove_prefix(4);
    // Keeps the first label only, so the mobile host "de.m.wikipedia.org" gives "de".
    lang = lang.substr(0, lang.find('.'));
    const std::string_view path = parsed->pathname_view();
    if (!path.starts_with("/wiki/")) continue;
    // Drops the six characters of "/wiki/", decodes the rest and, on the next line, turns
    // underscores into spaces: "Caf%C3%A9_au_lait" becomes "Café au lait".
    std::string title = tavro::text::utf8_lossy(web::url::percent_decode(path.substr(6)));
    std::replace(title.begin(), title.end(), '_', ' ');
    if (!lang.empty() && !title.empty()) return Article{std::string(lang), std::move(title)};
  }
  return std::nullopt;
}

// The language is inserted into the Wikipedia base address, so only letters, digits and hyphens
// may pass; a dot or slash could change which host is asked. An empty text would pass, but
// `linked_article` never returns one.
bool valid_lang(std::string_view lang) {
  return std::all_of(lang.begin(), lang.end(),
                     [](char c) { return tavro::text::is_ascii_alnum(c) || c == '-'; });
}

// `host` must already be in the form `bare_host` produces, because only the official sites are
// converted here.
bool names_site(const std::vector<std::string>& official, const std::string& host) {
  return std::any_of(official.begin(), official.end(),
                     [&](const std::string& site) { return bare_host(site) == host; });
}

// The item of a Wikipedia article, or why it could not be asked.
rt::Task<std::expected<std::optional<std::string>, std::string>> item_of_article(
    Article article, ResourceConfig config) {
  // An empty optional means that no item is known and lets the caller go on to the search by name;
  // the error branch is kept for a request that failed.
  if (!valid_lang(article.lang)) co_return std::nullopt;
  const std::string base = config.entity.wikipedia_base_for(article.lang);
  if (!web::url::Url::parse(base)) co_return std::nullopt;
  // `redirects` makes the API follow a renamed article to its present page, and `ppprop` restricts
  // the answer to the one property needed.
  const std::string address = wikidata_url(base, {{"action", "query"},
                                                  {"prop", "pageprops"},
                                                  {"ppprop", "wikibase_item"},
                                                  {"redirects", "1"},
                                                  {"titles", std::move(article.title)}});
  auto answer = co_await get_json(address, config.limit());
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The members of "pages" are keyed by page id, which is not known beforehand, so they are walked
  // rather than addressed directly.
  const json* pages = pointer(*answer, "/query/pages");
  if (pages == nullptr || !pages->is_object()) co_return std::nullopt;
  // nlohmann's objects keep their members in ascending byte order of the keys.
  for (const auto& [key, page] : pages->items()) {
    const json* item = pointer(page, "/pageprops/wikibase_item");
    if (item != nullptr && item->is_string()) co_return item->get<std::string>();
  }
  co_return std::nullopt;
}

}  // namespace

// Fills the first "{lang}", six characters long, in the configured base. A base without the
// placeholder is returned unchanged and then serves every language.
std::string EntityConfig::wikipedia_base_for(std::string_view lang) const {
  std::string out = wikipedia_base;
  const auto at = out.find("{lang}");
  if (at != std::string::npos) out.replace(at, 6, lang);
  return out;
}

std::string wikidata_url(std::string_view base,
                         std::vector<std::pair<std::string, std::string>> pairs) {
  pairs.emplace_back("format", "json");
  std::string out(base);
  // A base that already has a query is extended with '&' instead of receiving a second '?'.
  out += out.find('?') == std::string::npos ? '?' : '&';
  out += web::url::serialize_form(pairs);
  return out;
}

// Fetches one address and parses the body as JSON. An unparsable address, a failed request, a
// status outside 200–299, an oversized body and malformed JSON all come back as error text, which
// callers place in the graph's `error` or drop.
rt::Task<std::expected<json, std::string>> get_json(std::string address,
                                                    web::http::TimeLimit limit) {
  auto parsed = web::url::Url::parse(address);
  if (!parsed) co_return std::unexpected(std::string("not a valid URL"));
  web::http::Request request = web::http::get(*parsed, limit);
  // Set one byte above what is accepted, so the size test below can tell an answer of exactly
  // 1048576 bytes, which is allowed, from a longer one.
  request.body_limit(kMaxEntityBytes + 1);
  auto response = co_await request.send();
  if (!response) co_return std::unexpected(response.error().text());
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) co_return std::unexpected(fmt::format("HTTP {}", status));
  auto body = co_await web::http::read_bytes(std::move(*response), kMaxEntityBytes + 1);
  if (!body) co_return std::unexpected(body.error().text());
  if (body->size() > kMaxEntityBytes) co_return std::unexpected(std::string("answer too large"));
  auto answer = tavro::codec::read_outside_json(*body, {.max_bytes = kMaxEntityBytes});
  if (!answer) co_return std::unexpected(std::move(answer.error().text));
  co_return std::move(*answer);
}

rt::Task<std::expected<std::vector<std::string>, std::string>> wikidata_official_site(
    std::string item, ResourceConfig config) {
  const std::string address =
      wikidata_url(config.entity.wikidata_base,
                   {{"action", "wbgetclaims"}, {"entity", std::move(item)}, {"property", "P856"}});
  auto answer = co_await get_json(address, config.limit());
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  std::vector<std::string> official;
  const json* claims = pointer(*answer, "/claims/P856");
  // No P856 claims is a successful answer with an empty list. `entity_check` relies on this
  // differing from an error when it advises adding a website.
  if (claims == nullptr || !claims->is_array()) co_return official;
  for (const json& claim : *claims) {
    // A claim recorded as "unknown value" or "no value" carries no datavalue and is skipped.
    const json* value = pointer(claim, "/mainsnak/datavalue/value");
    if (value != nullptr && value->is_string()) official.push_back(value->get<std::string>());
  }
  co_return official;
}

// Asks for one search hit's websites. A failed request leaves `official` empty, so that candidate
// cannot match and the others are unaffected. The item is copied into the call because it is still
// needed for the id afterwards.
rt::Task<Candidate> wikidata_task(std::size_t index, std::string item, ResourceConfig config) {
  auto official = co_await wikidata_official_site(item, config);
  Candidate out;
  out.index = index;
  out.id = std::move(item);
  if (official) out.official = std::move(*official);
  co_return out;
}

// Builds the entity graph in stages: cache, sameAs link checks, then the Wikidata item. The item
// comes from a direct sameAs link, else from a linked Wikipedia article, else from a search by
// name that accepts only an item naming this host. The parameters are taken by value so that they
// live in the coroutine frame across the awaits.
rt::Task<records::EntityGraph> check_entity(records::EntityFacts facts, std::string final_url,
                                            ResourceConfig config) {
  const std::string host =
      bare_host(tavro::text::trim_unicode(facts.org_url).empty() ? final_url : facts.org_url);
  std::string same_as_joined;
  for (std::size_t i = 0; i < facts.same_as.size(); ++i) {
    if (i > 0) same_as_joined += ' ';
    same_as_joined += facts.same_as[i];
  }
  std::string key = facts.org_name;
  // The NUL separators keep neighbouring fields apart; without them, name "ab" with host "c" and
  // name "a" with host "bc" would share a key.
  key += '\0';
  key += host;
  key += '\0';
  key += same_as_joined;
  if (auto cached = cached_entity(key)) co_return std::move(*cached);

  records::EntityGraph graph;
  std::vector<std::string> links;
  for (const std::string& entry : facts.same_as) {
    // The cap counts the links kept, not the entries read. It limits only the link checks; the
    // search for an item below still sees the whole sameAs list.
    if (links.size() == kMaxSameAsChecks) break;
    if (entry.size() >= 4 && entry.starts_with("http")) links.push_back(entry);
  }
  auto checked = co_await run_checks(std::move(links), config.limit());
  graph.same_as = std::move(checked);

  std::optional<std::string> item = linked_item(facts.same_as);
  if (!item) {
    if (auto article = linked_article(facts.same_as)) {
      auto found = co_await item_of_article(std::move(*article), config);
      if (!found) {
        // The item stays unset, so the search by name still runs. The error remains in the graph
        // even if that search succeeds, which keeps the result out of the cache.
        graph.error = fmt::format("Wikipedia: {}", found.error());
      } else {
        item = std::move(*found);
      }
    }
  }

  const std::string name(tavro::text::trim_unicode(facts.org_name));
  if (item) {
    graph.wikidata = *item;
    auto official = co_await wikidata_official_site(*item, config);
    if (official) {
      // The comparison has to come before the next line, which moves the list away.
      graph.official_matches = names_site(*official, host);
      graph.official = std::move(*official);
    } else {
      graph.error = fmt::format("Wikidata: {}", official.error());
    }
  } else if (!name.empty() && !host.empty()) {
    // Both name and host are required for this search: the name finds candidates, and the host
    // decides whether one of them is this organisation.
    const std::string address =
        wikidata_url(config.entity.wikidata_base, {{"action", "wbsearchentities"},
                                                   {"search", name},
                                                   {"language", "en"},
                                                   {"uselang", "en"},
                                                   {"type", "item"},
                                                   {"limit", "5"}});
    auto answer = co_await get_json(address, config.limit());
    if (!answer) {
      graph.error = fmt::format("Wikidata: {}", answer.error());
      co_return graph;
    }
    std::vector<std::string> ids;
    const json* search = pointer(*answer, "/search");
    if (search != nullptr && search->is_array()) {
      for (const json& element : *search) {
        const json* id = element.is_object() ? pointer(element, "/id") : nullptr;
        if (id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());
      }
    }
    auto ex = co_await asio::this_coro::executor;
    rt::JoinSet<Candidate> tasks;
    // The lookups run side by side, so the wait is about that of the slowest one. The index
    // records the hit's rank in the search answer.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto task = wikidata_task(i, ids[i], config);
      tasks.spawn(ex, std::move(task));
    }
    std::vector<Candidate> candidates;
    // `join_next` gives nothing once the set is drained; a task that ended without a value is
    // skipped.
    while (true) {
      auto next = co_await tasks.join_next();
      if (!next) break;
      if (next->has_value()) candidates.push_back(std::move(**next));
    }
    // Tasks finish in any order, so the search ranking is restored before choosing. If ranks 1 and
    // 3 both name the host, rank 1 is taken whichever answered first.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
    for (Candidate& candidate : candidates) {
      if (names_site(candidate.official, host)) {
        graph.wikidata = std::move(candidate.id);
        // Marks an item the site does not link itself, which `entity_check` turns into advice to
        // add it to sameAs. If no candidate matches, `wikidata` stays empty.
        graph.found_by_name = true;
        graph.official_matches = true;
        graph.official = std::move(candidate.official);
        break;
      }
    }
  }

  // Only graphs without an error are kept, so a temporary failure is asked again at the next audit
  // instead of being repeated from the cache.
  if (graph.error.empty()) store_entity(key, graph);
  co_return graph;
}

// The first condition that holds decides, so the order matters: dead links, an item found only by
// name, an item without a website, a match, an unanswered query, a mismatch, and last no item.
// Later messages depend on the earlier exits; "the sameAs links answer" is worded only after dead
// links are ruled out.
records::Check entity_check(const records::EntityGraph& graph, std::string_view org_url,
                            std::string_view final_url) {
  const std::string h = bare_host(org_url.empty() ? final_url : org_url);
  const std::string& w = graph.wikidata;
  std::vector<std::string> dead;
  for (const records::LinkStatus& link : graph.same_as) {
    if (link.verdict == records::LinkVerdict::dead) dead.push_back(link.url);
  }
  if (!dead.empty()) {
    return make(kEntityGraph, Status::warn,
                fmt::format("{} sameAs link{} no longer answer: {}. Engines tie the site to its "
                            "entity through them.",
                            dead.size(), dead.size() == 1 ? "" : "s", join_limited(dead, 3)));
  }
  if (!w.empty() && graph.found_by_name) {
    return make(kEntityGraph, Status::warn,
                fmt::format("Wikidata has {} with this site as its official website, but sameAs "
                            "doesn't link it. Add https://www.wikidata.org/wiki/{} to the "
                            "Organization's sameAs.",
                            w, w));
  }
  // The test for an empty error is essential: a failed lookup also leaves `official` empty, which
  // does not show that the item lacks a website.
  if (!w.empty() && graph.official.empty() && graph.error.empty()) {
    return make(kEntityGraph, Status::warn,
                fmt::format("Wikidata {} has no official website (P856). Add https://{} there, so "
                            "the item points back at the site.",
                            w, h));
  }
  if (!w.empty() && graph.official_matches) {
    return make(kEntityGraph, Status::pass,
                fmt::format("Wikidata {} names this site as its official website, and the sameAs "
                            "links answer.",
                            w));
  }
  if (!graph.error.empty()) {
    return note(
        kEntityGraph,
        fmt::format("The sameAs links answer; Wikidata could not be asked ({}).", graph.error));
  }
  // Reached only with an item whose websites were read and do not include this host, so the list
  // quoted here is not empty.
  if (!w.empty()) {
    return make(kEntityGraph, Status::warn,
                fmt::format("Wikidata {} names {} as its official website, not {}. Fix P856, or "
                            "the sameAs link is to the wrong item.",
                            w, join_limited(graph.official, 2), h));
  }
  return note(kEntityGraph,
              fmt::format("The sameAs links answer. No Wikidata item names {} as its official "
                          "website; creating one, with P856 set, gives engines a known entity to "
                          "tie the site to.",
                          h));
}

// Empties the map under its lock. `check_entity` does not hold that lock while it waits on the
// network, so an audit already under way can still store its result afterwards.
void detail::clear_entity_cache() {
  auto& cache = entity_cache();
  std::lock_guard lock(cache.mu);
  cache.entries.clear();
}

void clear_caches() {
  detail::clear_link_cache();
  detail::clear_entity_cache();
}

}  // namespace tavro_mox::audit::remote
