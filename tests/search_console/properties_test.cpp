// The account's Search Console properties: reading the sites list, its order, which properties
// cover the project's site, and how the API's failures read.

#include "search_console/properties.hpp"

#include <gtest/gtest.h>

#include "gsc_fixture.hpp"

namespace tavro_mox::search_console {
namespace {

using nlohmann::json;
using records::GscProperty;
using testing::Reply;

TEST(Properties, SitesListEntriesAndOrder) {
  // The list mixes usable and broken entries. An entry needs a string siteUrl to be kept, so the
  // one without it, the one with 5 and the bare string are skipped without failing the rest. A
  // permissionLevel that is missing or not a string becomes "unknown".
  const json reply = json::parse(R"({"siteEntry": [
      {"siteUrl": "https://b.example/", "permissionLevel": "siteOwner"},
      {"siteUrl": "sc-domain:a.example", "permissionLevel": "siteUnverifiedUser"},
      {"siteUrl": "https://a.example/"},
      {"permissionLevel": "siteOwner"}, {"siteUrl": 5}, "https://c.example/",
      {"siteUrl": "sc-domain:", "permissionLevel": 3}]})");
  std::vector<GscProperty> properties = parse_sites(reply);
  sort_properties(properties);
  // The rows come out in the order of their URLs, so the https ones stand before the sc-domain
  // ones. The third field marks a domain property, even with nothing after the colon. The last is
  // set here only for siteUnverifiedUser.
  EXPECT_EQ(properties, (std::vector<GscProperty>{
                            {"https://a.example/", "unknown", false, false, false},
                            {"https://b.example/", "siteOwner", false, false, false},
                            {"sc-domain:", "unknown", true, false, false},
                            {"sc-domain:a.example", "siteUnverifiedUser", true, false, true}}));
  // A reply without siteEntry, or with one that is not an array, reads as an empty list and not as
  // an error.
  EXPECT_TRUE(parse_sites(json::object()).empty());
  EXPECT_TRUE(parse_sites(json::parse(R"({"siteEntry": {}})")).empty());
}

TEST(Properties, WhichPropertiesCoverTheProject) {
  struct Case {
    std::string project;
    std::string property;
    bool covers;
  };
  // A URL property covers the project when the project's URL begins with it: ".../de" is a prefix
  // of ".../de/", while ".../d/" is not, and port 8443 breaks the match right after the host. A
  // domain property compares hosts, once blanks, a leading dot and letter case are evened out, and
  // takes in subdomains. The match must fall on a dot, or notexample.com would pass for
  // example.com.
  const std::vector<Case> cases = {
      {"example.com", "https://example.com/", true},
      {"example.com", "http://example.com/", false},
      {"example.com", "https://www.example.com/", false},
      {"example.com", "https://example.com/blog/", false},
      {"example.com", "sc-domain:example.com", true},
      {"example.com", "sc-domain:Example.COM", true},
      {"https://shop.example.com/de/", "sc-domain:example.com", true},
      {"https://shop.example.com/de/", "sc-domain: .example.com ", true},
      {"https://shop.example.com/de/", "https://shop.example.com/", true},
      {"https://shop.example.com/de/", "https://shop.example.com/d/", false},
      {"https://shop.example.com/de/", "https://shop.example.com/de", true},
      {"https://shop.example.com/de/", "https://Shop.example.com/", false},  // as Google wrote it
      {"https://SHOP.example.com/de/#top", "https://shop.example.com/de/", true},
      {"https://notexample.com/", "sc-domain:example.com", false},
      {"https://example.com:8443/", "https://example.com/", false},
  };
  for (const Case& c : cases) {
    // A project may be stored as a bare host, which has no scheme to parse. It becomes https,
    // which is why the http property in the table does not cover example.com.
    const auto project = web::url::Url::parse(web::http::ensure_scheme(c.project));
    ASSERT_TRUE(project) << c.project;
    // The domain flag is worked out from the prefix, to match what parse_sites yields. The
    // coverage flag stays false, since covers() returns its answer and the test does not look for
    // it in the property.
    GscProperty property{c.property, "siteOwner", c.property.starts_with("sc-domain:"), false,
                         false};
    EXPECT_EQ(covers(property, *project), c.covers) << c.project << " ~ " << c.property;
  }
}

TEST(Properties, ApiFailureSentences) {
  struct Case {
    std::uint16_t status;
    json body;
    std::string sentence;
  };
  const auto message = [](std::string text) { return json{{"error", {{"message", text}}}}; };
  // The status picks the sentence first. 401 and 429 have fixed texts that ignore the message. 403
  // turns into the advice to enable the API for two of the messages, and otherwise quotes what
  // Google said, even when that is empty. The other statuses add the trimmed message after a
  // colon, or end with a full stop when there is none, as with an "error" that is plain text and
  // not an object.
  const std::vector<Case> cases = {
      {401, message("Invalid Credentials"),
       "Google rejected the token (401). Try connecting Search Console again."},
      {403, message("Google Search Console API has not been used in project 1 before"),
       "The Search Console API is not enabled on your Google Cloud project. Enable \"Google "
       "Search Console API\" and try again."},
      {403, message("It is disabled."),
       "The Search Console API is not enabled on your Google Cloud project. Enable \"Google "
       "Search Console API\" and try again."},
      {403, message("Disabled by policy"), "Google denied access (403): Disabled by policy"},
      {403, json(), "Google denied access (403): "},
      {429, message("Quota"), "Google rate-limited the request (429). Wait a minute and retry."},
      {404, message("  Not found "), "Search Console returned HTTP 404: Not found"},
      {500, json(), "Search Console returned HTTP 500."},
      {500, json{{"error", "flat"}}, "Search Console returned HTTP 500."},
      {302, message(""), "Search Console returned HTTP 302."},
  };
  for (const Case& c : cases) EXPECT_EQ(api_failure(c.status, c.body), c.sentence) << c.status;
}

class GscProperties : public GscTest {
 protected:
  // Base classes are built first, so the keychain is there to write to. Each test then starts with
  // a refresh token but no access token, because the GscTest constructor has emptied the cache for
  // this account.
  GscProperties() { store_token("gsc_refresh_token", "refresh"); }

  // Calling this again replaces the earlier reply, so one test can walk through several answers.
  void sites(Reply reply) { google.route("/webmasters/v3/sites", std::move(reply)); }
  std::int64_t project(const std::string& site_url) {
    auto rows = run(db->pool().fetch_all(
        "INSERT INTO projects (name, site_url) VALUES ('Site', ?) RETURNING id", {site_url}));
    return rows.value().front().integer(0).value();
  }
  // Services are made anew for each call, so changes to settings between calls take effect.
  std::expected<std::vector<GscProperty>, std::string> properties(std::int64_t project_id) {
    return run(gsc_properties(services(), project_id));
  }
};

TEST_F(GscProperties, ListsAndMarksThePropertiesWithTheCachedToken) {
  // A live cached token should be used as it is. No /token route is set up, and the count of hits
  // below confirms that no refresh was tried.
  AccessTokens::instance().store("gsc_refresh_token", "cached-token", now_seconds() + 600);
  sites(Reply{
      .headers = {{"content-type", "application/json"}},
      .body = R"({"siteEntry": [{"siteUrl": "https://example.com/", "permissionLevel": "siteOwner"},
                          {"siteUrl": "sc-domain:example.com", "permissionLevel": "siteFullUser"},
                          {"siteUrl": "https://other.example/", "permissionLevel": "siteOwner"}]})"});
  const auto listed = properties(project("example.com"));
  ASSERT_TRUE(listed) << listed.error();
  // Both kinds of property can cover the same site, and both are marked. Marking does not change
  // the order: the uncovered other.example stays between them.
  EXPECT_EQ(*listed, (std::vector<GscProperty>{
                         {"https://example.com/", "siteOwner", false, true, false},
                         {"https://other.example/", "siteOwner", false, false, false},
                         {"sc-domain:example.com", "siteFullUser", true, true, false}}));
  EXPECT_EQ(google.requests().at(0).header("authorization"), "Bearer cached-token");
  EXPECT_EQ(google.hits("/token"), 0u);

  // No project (or one without a site) marks nothing.
  for (std::int64_t id : {std::int64_t{0}, project("")}) {
    // The same sites reply is still served, example.com included, so what changes is only that
    // there is no site to compare with.
    const auto listed_again = properties(id);
    for (const GscProperty& p : listed_again.value()) EXPECT_FALSE(p.covers_project) << id;
  }
}

TEST_F(GscProperties, AnswersAndFailures) {
  // Nothing is cached at the start, so the first call trades the stored refresh token for "fresh"
  // here. With a lifetime of 3599 seconds it is then cached for the calls that follow.
  google.route("/token", Reply{.headers = {{"content-type", "application/json"}},
                               .body = R"({"access_token": "fresh", "expires_in": 3599})"});
  sites(Reply{.headers = {{"content-type", "application/json"}}, .body = "{}"});
  EXPECT_TRUE(properties(0).value().empty()) << "an account without properties";
  // The last request is the one for the sites, since the token had to be fetched before it.
  EXPECT_EQ(google.requests().back().header("authorization"), "Bearer fresh");

  // The status is 200, so the body is expected to be JSON and a broken one is reported as a parse
  // error.
  sites(Reply{.headers = {{"content-type", "application/json"}}, .body = "{broken"});
  EXPECT_TRUE(properties(0).error().starts_with("Search Console parse error: "));
  sites(Reply{
      .status = 403,
      .headers = {{"content-type", "application/json"}},
      .body = R"({"error": {"code": 403, "message": "Search Console API has not been used"}})"});
  EXPECT_EQ(properties(0).error(),
            "The Search Console API is not enabled on your Google Cloud project. Enable \"Google "
            "Search Console API\" and try again.");
  // An HTML body on a failed status is no parse error: the status decides, and the unreadable body
  // merely leaves the sentence without a message.
  sites(Reply{.status = 500, .headers = {{"content-type", "text/html"}}, .body = "<h1>oops</h1>"});
  EXPECT_EQ(properties(0).error(), "Search Console returned HTTP 500.");

  // With the cached token gone, the next call cannot get by on it and needs the client id and
  // secret to fetch another.
  AccessTokens::instance().forget("gsc_refresh_token");
  settings.client_id = "";
  EXPECT_EQ(properties(0).error(), "Add your Google OAuth client id and secret in Settings first.");
  settings.client_id = "client-id";
  Services s = services();
  // Only the API address moves, to a port where nothing listens. The token endpoint still answers,
  // so the refresh goes through and the failure belongs to the sites request, as the prefix of the
  // message shows.
  s.google.api = "http://api.test:" + std::to_string(testing::closed_port()) + "/webmasters/v3";
  const auto unsent = run(gsc_properties(s, 0));
  EXPECT_TRUE(unsent.error().starts_with("Search Console request failed: ")) << unsent.error();
}

}  // namespace
}  // namespace tavro_mox::search_console
