/*
 * Sets up a small website and the outside services an audit asks about it, all on one loopback
 * server under several host names. The constructor does the work: it maps the hosts, builds the
 * addresses from the server's port, fills them into the page template and then sets the routes.
 * The Wikidata and PageSpeed answers are canned, and the Wikidata claim names this site's own
 * origin, so the two agree.
 */
#include "audit_site.hpp"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "web/http/guard.hpp"
#include "web/url/percent.hpp"

namespace tavro_mox::testing {

AuditSite::AuditSite() {
  // Comes first so that results kept from an earlier site can't answer for this one.
  audit::remote::clear_caches();
  for (const char* host : {"site.test", "other.test", "wd.test", "psi.test", "www.wikidata.org"}) {
    map_to_loopback(host);
    web::http::stand_in_for_outside_service(fmt::format("http://{}/", host));
  }
  const std::uint16_t port = server.port();
  origin = fmt::format("http://site.test:{}", port);
  other = fmt::format("http://other.test:{}", port);

  std::string page = read_file(source_path("tests/audit/driver/site.html"));
  page = replace_all(page, "{origin}", origin);
  page = replace_all(page, "{other}", other);
  // Links to Wikidata are turned into plain HTTP on the server's port, so following them ends at
  // the /wiki/ route below.
  page = replace_all(page, "https://www.wikidata.org/",
                     fmt::format("http://www.wikidata.org:{}/", port));
  page_reply = Reply{.headers = {{"content-type", "text/html; charset=utf-8"},
                                 {"last-modified", "Mon, 30 Nov 2026 08:00:00 GMT"}},
                     .body = page};
  // Reads `page_reply` at each request, so a suite can change the page after construction. The
  // handler holds `this`, so the object must stay where it was built.
  server.route("/", [this](const Seen&) { return page_reply; });
  server.route("/robots.txt",
               Reply{.headers = {{"content-type", "text/plain"}},
                     .body = "User-agent: *\nAllow: /\n\nUser-agent: GPTBot\nDisallow: /\n"});
  server.route("/llms.txt", Reply{.headers = {{"content-type", "text/plain"}},
                                  .body = "# Acme Widgets\n\n> Hand-made widgets.\n\n## Docs\n"
                                          "- [Pricing](/pricing): what widgets cost\n"});
  server.route("/og.png", Reply{.headers = {{"content-type", "image/png"}},
                                .body = read_file(source_path("tests/audit/driver/og.png"))});
  server.route("/ok", Reply{});
  server.route("/profile", Reply{});
  server.route("/gone", Reply{.status = 404});
  server.route("/moved", redirect("/ok", 301));
  server.route("/wiki/Q4242", Reply{});
  // The site address is copied with its trailing slash, so changing `origin` later doesn't alter
  // the claim. Any other action or entity gets a 400.
  server.route("/w/api.php", [site = origin + "/"](const Seen& seen) {
    std::map<std::string, std::string> q;
    for (auto& [k, v] : web::url::parse_form(seen.query)) q[k] = v;
    if (q["action"] != "wbgetclaims" || q["entity"] != "Q4242") return Reply{.status = 400};
    const nlohmann::json claim = {{"mainsnak", {{"datavalue", {{"value", site}}}}}};
    return Reply{.body =
                     nlohmann::json{{"claims", {{"P856", nlohmann::json::array({claim})}}}}.dump()};
  });
  server.route("/pagespeedonline/v5/runPagespeed", [](const Seen&) {
    // A score of 0.93 on Lighthouse's scale of 0 to 1, and a largest contentful paint of 1,800
    // milliseconds.
    const nlohmann::json answer = {
        {"lighthouseResult",
         {{"categories", {{"performance", {{"score", 0.93}}}}},
          {"audits", {{"largest-contentful-paint", {{"numericValue", 1800.0}}}}}}}};
    return Reply{.body = answer.dump()};
  });
  resources.entity.wikidata_base = fmt::format("http://wd.test:{}/w/api.php", port);
  // The doubled braces leave a literal `{lang}` in the address, while the single pair takes the
  // port.
  resources.entity.wikipedia_base = fmt::format("http://{{lang}}.wp.test:{}/w/api.php", port);
}

audit::remote::PageSpeedConfig AuditSite::pagespeed() const {
  audit::remote::PageSpeedConfig config;
  config.endpoint = fmt::format("http://psi.test:{}", server.port());
  return config;
}

}  // namespace tavro_mox::testing
