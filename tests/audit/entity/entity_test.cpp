/*
 * Tests how an organisation named on a page is tied to its Wikidata item, with one loopback server
 * playing both Wikidata and Wikipedia. A test sets the fake's data, calls verify(), which runs
 * check_entity() on made-up page facts, and reads the resulting graph; entity_check() then turns
 * that graph into the line shown in the report. The fake picks its answer by the request's action
 * and checks the other parameters as it goes. Results are cached beyond a single call, so a test
 * that changes the data and asks the same question again has to clear the caches first.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "audit/remote/resources.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"
#include "web/url/percent.hpp"

namespace tavro_mox::audit::remote {
namespace {

using nlohmann::json;
using records::Category;
using records::Status;
using testing::Reply;
using testing::run;
using testing::Seen;
using testing::TestServer;

// Names and values come out decoded. If a parameter is repeated, the last value is kept.
std::map<std::string, std::string> query_of(const Seen& seen) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : web::url::parse_form(seen.query)) out[k] = v;
  return out;
}

// Shaped like Wikidata's answer for P856, the official website, with one claim for each site. An
// empty list still gives a P856 entry, only without claims.
json claims(std::vector<std::string> sites) {
  json list = json::array();
  for (auto& site : sites) list.push_back({{"mainsnak", {{"datavalue", {{"value", site}}}}}});
  return {{"claims", {{"P856", list}}}};
}

// A Wikidata and Wikipedia fake: items with their official websites, a search answer and the
// items of Wikipedia titles.
class Entity : public ::testing::Test {
 protected:
  void SetUp() override {
    // The caches outlive a fixture, and many tests use the name Acme with the same host, so one
    // test could otherwise be served another's result.
    clear_caches();
    // The names lead to the one loopback server, and the Host header then tells the two services
    // apart.
    for (const char* host : {"wd.test", "en.wp.test", "acme.test"}) {
      testing::map_to_loopback(host);
      web::http::stand_in_for_outside_service(fmt::format("http://{}/", host));
    }
    // The handler reads the fixture's members at each request, so a test can set or change them
    // after this point.
    server.route("/w/api.php", [this](const Seen& seen) { return answer(seen); });
    server.route("/profile", Reply{});
    config.entity.wikidata_base = server.url_on("wd.test", "/w/api.php");
    // The doubled braces leave a literal {lang} in the address while the port is filled in. The
    // language of a Wikipedia link takes its place, so an English article is looked up on
    // en.wp.test.
    config.entity.wikipedia_base =
        fmt::format("http://{{lang}}.wp.test:{}/w/api.php", server.port());
  }

  // Runs for each API request, so wrong parameters fail whichever test sent them. Looking up a
  // missing parameter gives an empty text, which the comparison then reports.
  Reply answer(const Seen& seen) {
    auto q = query_of(seen);
    EXPECT_EQ(q["format"], "json");
    // Only Wikidata fails this way; requests to the Wikipedia host are still answered.
    if (wikidata_status != 200 && seen.header("host").starts_with("wd.test")) {
      return Reply{.status = wikidata_status};
    }
    if (q["action"] == "wbgetclaims") {
      EXPECT_EQ(q["property"], "P856");
      auto it = items.find(q["entity"]);
      // An item the test did not set up answers with an empty object, without even a claims entry.
      return Reply{.body = it == items.end() ? json::object().dump() : it->second.dump()};
    }
    if (q["action"] == "wbsearchentities") {
      EXPECT_EQ(q["language"], "en");
      EXPECT_EQ(q["uselang"], "en");
      EXPECT_EQ(q["type"], "item");
      EXPECT_EQ(q["limit"], "5");
      searched.push_back(q["search"]);
      return Reply{.body = search.dump()};
    }
    if (q["action"] == "query") {
      EXPECT_EQ(q["prop"], "pageprops");
      EXPECT_EQ(q["ppprop"], "wikibase_item");
      EXPECT_EQ(q["redirects"], "1");
      titles.push_back(q["titles"]);
      return Reply{.body = wikipedia.dump()};
    }
    return Reply{.status = 400};
  }

  // The final address is on acme.test unless a test says otherwise, and that is the host compared
  // with an item's official website when org_url is empty.
  records::EntityGraph verify(std::string name, std::vector<std::string> same_as,
                              std::string org_url = "",
                              std::string final_url = "https://acme.test/") {
    records::EntityFacts facts;
    facts.org_name = std::move(name);
    facts.org_url = std::move(org_url);
    facts.same_as = std::move(same_as);
    return run(check_entity(facts, final_url, config));
  }
  // Both services share this path, so the count covers searches, claims and article lookups
  // together.
  std::size_t api_hits() const { return server.hits("/w/api.php"); }

  TestServer server;
  ResourceConfig config;
  std::map<std::string, json> items;
  // By default a search finds nothing and an article has no item, so a test sets only the answers
  // it is about.
  json search = {{"search", json::array()}};
  json wikipedia = json::object();
  int wikidata_status = 200;
  std::vector<std::string> searched, titles;
};

TEST_F(Entity, NameSearchFindsTheItemWhoseOfficialSiteIsThisHost) {
  // Four hits in search order, one of them without an id, which has to be skipped. Q1 names
  // another site, while Q2 and Q3 both name this one.
  search = {{"search",
             json::array({{{"id", "Q1"}}, {{"label", "no id"}}, {{"id", "Q2"}}, {{"id", "Q3"}}})}};
  items["Q1"] = claims({"https://elsewhere.example/"});
  items["Q2"] = claims({"https://www.acme.test/"});
  items["Q3"] = claims({"https://acme.test/"});
  records::EntityGraph graph = verify("  Acme Corp ", {});
  // The blanks around the name are removed before it is searched for.
  EXPECT_EQ(searched, (std::vector<std::string>{"Acme Corp"}));
  EXPECT_TRUE(graph.same_as.empty());
  EXPECT_EQ(graph.wikidata, "Q2");
  EXPECT_TRUE(graph.found_by_name);
  EXPECT_TRUE(graph.official_matches);
  EXPECT_EQ(graph.official, (std::vector<std::string>{"https://www.acme.test/"}));
  EXPECT_EQ(graph.error, "");
  EXPECT_EQ(entity_check(graph, "", "https://acme.test/").detail,
            "Wikidata has Q2 with this site as its official website, but sameAs doesn't link it. "
            "Add https://www.wikidata.org/wiki/Q2 to the Organization's sameAs.");

  // No candidate names the site: no item and no error.
  clear_caches();
  // Q2 now has no official website and Q3 names another, so all candidates fail.
  items["Q2"] = claims({});
  items["Q3"] = claims({"https://other.test/"});
  records::EntityGraph none = verify("Acme Corp", {});
  EXPECT_EQ(none.wikidata, "");
  EXPECT_FALSE(none.found_by_name);
  EXPECT_TRUE(none.official.empty());
  EXPECT_EQ(none.error, "");
}

TEST_F(Entity, DirectWikidataLinkNeedsQAndDigits) {
  items["Q42"] = claims({"https://acme.test"});
  // Upper-case schemes keep these entries out of the link checks (which compare "http" exactly).
  records::EntityGraph direct =
      verify("Acme", {"HTTPS://www.wikidata.org/wiki/q42", "HTTPS://www.wikidata.org/wiki/Q42a",
                      " HTTPS://www.wikidata.org/wiki/Q42/?x=Q7#Q8 "});
  // The first two entries are refused, one for its small q and one for the letter after the
  // digits. The third is accepted in spite of its blanks, trailing slash, query and fragment, and
  // gives Q42, not the Q7 or Q8 that follow.
  EXPECT_EQ(direct.wikidata, "Q42");
  EXPECT_FALSE(direct.found_by_name);
  EXPECT_TRUE(direct.official_matches);
  // An item linked directly makes the name search unnecessary.
  EXPECT_TRUE(searched.empty());

  clear_caches();
  // With an empty name there is no search to fall back on, so the two refused links lead to no
  // request at all.
  records::EntityGraph invalid =
      verify("", {"HTTPS://www.wikidata.org/wiki/q42", "HTTPS://www.wikidata.org/wiki/Q42a"});
  EXPECT_EQ(invalid.wikidata, "");
  EXPECT_EQ(api_hits(), 1u);  // only the claims of Q42 above
}

TEST_F(Entity, WikipediaArticleGivesTheItem) {
  // Three pages in one answer, the last without an item. Both items name this site, so the choice
  // between them rests on their order alone.
  wikipedia = {{"query",
                {{"pages",
                  {{"9", {{"pageprops", {{"wikibase_item", "Q9"}}}}},
                   {"10", {{"pageprops", {{"wikibase_item", "Q10"}}}}},
                   {"11", {{"title", "no props"}}}}}}}};
  items["Q9"] = claims({"https://acme.test/"});
  items["Q10"] = claims({"https://acme.test/"});
  records::EntityGraph graph =
      verify("Acme", {"HTTPS://en.m.wikipedia.org/wiki/Caf%C3%A9_M%C3%BCller_%FF",
                      "HTTPS://de.wikipedia.org/wiki/Other"});
  // The title is percent-decoded, underscores become blanks, and the byte FF, which is not valid
  // UTF-8, becomes the replacement character. The mobile host en.m counts as English. The German
  // article is not asked for, as only one title arrives.
  EXPECT_EQ(titles, (std::vector<std::string>{"Café Müller \xEF\xBF\xBD"}));
  // "10" sorts before "9" as text.
  EXPECT_EQ(graph.wikidata, "Q10");
  EXPECT_TRUE(graph.official_matches);
  EXPECT_TRUE(searched.empty());

  // A language that is not letters, digits and "-" gives no item and no error.
  clear_caches();
  // The list still holds the title from the first half, which would hide whether a new request was
  // made.
  titles.clear();
  records::EntityGraph odd = verify("", {"HTTPS://e_n.wikipedia.org/wiki/Acme"});
  EXPECT_TRUE(titles.empty());
  EXPECT_EQ(odd.wikidata, "");
  EXPECT_EQ(odd.error, "");
}

TEST_F(Entity, OfficialWebsiteComparisonAndTheCheckTable) {
  // Three addresses, because the message names two and only counts the rest: here "and 1 more".
  items["Q5"] = claims({"https://one.example/", "https://two.example/", "https://three.example/"});
  items["Q6"] = claims({});
  // No route is set for this path, so the link counts as dead.
  const std::string dead_link = server.url_on("acme.test", "/gone");

  struct Case {
    std::string name;
    std::vector<std::string> same_as;
    std::string org_url;
    records::Status status;
    std::int32_t weight;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"other site",
       {"HTTPS://www.wikidata.org/wiki/Q5"},
       "",
       Status::warn,
       3,
       "Wikidata Q5 names https://one.example/, https://two.example/ and 1 more as its official "
       "website, not acme.test. Fix P856, or the sameAs link is to the wrong item."},
      {"no P856",
       {"HTTPS://www.wikidata.org/wiki/Q6"},
       "https://www.Acme.test/about",
       Status::warn,
       3,
       "Wikidata Q6 has no official website (P856). Add https://acme.test there, so the item "
       "points back at the site."},
      {"dead sameAs first",
       {dead_link, server.url_on("acme.test", "/profile"), "HTTPS://www.wikidata.org/wiki/Q6"},
       "",
       Status::warn,
       3,
       fmt::format("1 sameAs link no longer answer: {}. Engines tie the site to its entity "
                   "through them.",
                   dead_link)},
      {"nothing found",
       {},
       "",
       Status::info,
       0,
       "The sameAs links answer. No Wikidata item names acme.test as its official website; "
       "creating one, with P856 set, gives engines a known entity to tie the site to."},
  };
  // The caches need no clearing between cases, because no two of them have the same sameAs list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::EntityGraph graph = verify("Acme", c.same_as, c.org_url);
    records::Check check = entity_check(graph, c.org_url, "https://acme.test/");
    EXPECT_EQ(check.id, "entity_graph");
    EXPECT_EQ(check.category, Category::geo);
    EXPECT_EQ(check.label, "Entity links verified");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.weight, c.weight);
    EXPECT_EQ(check.detail, c.detail);
  }
}

TEST_F(Entity, ErrorsAreReportedAndNotCached) {
  wikidata_status = 503;
  records::EntityGraph graph = verify("Acme", {});
  EXPECT_EQ(graph.error, "Wikidata: HTTP 503");
  // A service that cannot be asked says nothing about the page, so the result carries no weight in
  // its score.
  records::Check check = entity_check(graph, "", "https://acme.test/");
  EXPECT_EQ(check.status, Status::info);
  EXPECT_EQ(check.weight, 0);
  EXPECT_EQ(check.detail,
            "The sameAs links answer; Wikidata could not be asked (Wikidata: HTTP 503).");
  verify("Acme", {});
  // Each call made one search. The second would have made none if the failed answer had been kept.
  EXPECT_EQ(api_hits(), 2u);

  // Not JSON, and too large.
  wikidata_status = 200;
  clear_caches();
  server.route("/w/api.php", Reply{.body = "<html>"});
  EXPECT_TRUE(verify("Acme", {}).error.starts_with("Wikidata: "));
  // One byte more than 1 MiB (1048576). The caches are not cleared after the previous failure, as
  // errors are not stored.
  server.route("/w/api.php", Reply{.body = std::string(1048577, ' ')});
  EXPECT_EQ(verify("Acme", {}).error, "Wikidata: answer too large");

  // A Wikipedia failure stays when the name search that follows succeeds.
  server.route("/w/api.php", [](const Seen& seen) {
    if (seen.header("host").starts_with("en.wp.test")) return Reply{.status = 500};
    return Reply{.body = R"({"search":[]})"};
  });
  // The article lookup fails, the name search then answers with no hits, and the first error has
  // to survive that success.
  records::EntityGraph wiki = verify("Acme", {"HTTPS://en.wikipedia.org/wiki/Acme"});
  EXPECT_EQ(wiki.error, "Wikipedia: HTTP 500");
}

TEST_F(Entity, CachedByNameHostAndSameAs) {
  items["Q7"] = claims({"https://acme.test/"});
  search = {{"search", json::array({{{"id", "Q7"}}})}};
  const std::string profile = server.url_on("acme.test", "/profile");
  // The first call searches, reads the claims of Q7 and fetches the profile. The second has the
  // same name, host and links and sends nothing.
  records::EntityGraph first = verify("Acme", {profile});
  records::EntityGraph second = verify("Acme", {profile});
  EXPECT_EQ(first, second);
  EXPECT_EQ(api_hits(), 2u);  // one search, one claims request
  EXPECT_EQ(server.hits("/profile"), 1u);
  // One more sameAs entry makes it a different question, so the search and the claims are asked
  // again: 2 and 2 make 4.
  verify("Acme", {profile, "HTTPS://x.example/"});
  EXPECT_EQ(api_hits(), 4u);
}

TEST_F(Entity, UnparsableOrganisationUrlGivesNoSiteHostAndNoSearch) {
  // Neither text is an absolute address, so no host can be read from it, and the page's own host
  // is not used in its place. Without a host no candidate could be matched, so nothing is sent.
  for (std::string org_url : {"acme.test", "/about"}) {
    clear_caches();
    records::EntityGraph graph = verify("Acme", {}, org_url);
    EXPECT_EQ(graph.wikidata, "");
    EXPECT_EQ(graph.error, "");
  }
  EXPECT_TRUE(searched.empty());
  EXPECT_EQ(api_hits(), 0u);
}

TEST_F(Entity, CheckResourcesAppendsTheEntityCheckLast) {
  items["Q8"] = claims({"https://acme.test/"});
  records::PageReport report;
  report.final_url = "https://acme.test/";
  report.entity.org_name = "Acme";
  report.entity.same_as = {"HTTPS://www.wikidata.org/wiki/Q8"};
  // An address in a private network. It still gets its check in the list, ahead of the entity
  // check.
  report.social.og_image = "http://10.0.0.1/og.png";
  auto out = run(check_resources(report, config));
  ASSERT_EQ(out.checks.size(), 2u);
  EXPECT_EQ(out.checks[0].id, "og_image_live");
  EXPECT_EQ(out.checks[1].id, "entity_graph");
  EXPECT_EQ(out.checks[1].status, Status::pass);
  EXPECT_EQ(out.checks[1].detail,
            "Wikidata Q8 names this site as its official website, and the sameAs links answer.");
  ASSERT_TRUE(out.resources.entity.has_value());
  EXPECT_EQ(out.resources.entity->wikidata, "Q8");

  records::PageReport bare;
  bare.final_url = "https://acme.test/";
  // A name of blanks counts as none, and there are no sameAs links either, so the entity check is
  // left out rather than reported as failed.
  bare.entity.org_name = "   ";
  auto none = run(check_resources(bare, config));
  EXPECT_FALSE(none.resources.entity.has_value());
  EXPECT_TRUE(none.checks.empty());
}

}  // namespace
}  // namespace tavro_mox::audit::remote
