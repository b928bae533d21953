#pragma once

// The small site the audit suites audit on loopback: the page of tests/audit/driver/site.html with
// its robots.txt, llms.txt and share image, a second host with live, dead and moved links, and
// fakes of Wikidata and PageSpeed Insights. Constructing it empties the audit's process-wide
// caches, maps the site's hosts to loopback and trusts them as typed by the user.

#include <string>

#include "audit/remote/pagespeed.hpp"
#include "audit/remote/resources.hpp"
#include "test_server.hpp"

namespace tavro_mox::testing {

class AuditSite {
 public:
  AuditSite();

  // PageSpeed Insights on its fake.
  [[nodiscard]] audit::remote::PageSpeedConfig pagespeed() const;

  TestServer server;
  std::string origin;  // "http://site.test:{port}", where the page is "/"
  std::string other;   // "http://other.test:{port}", the second host
  Reply page_reply;    // what the page answers; a test may change it before it audits
  audit::remote::ResourceConfig resources;  // Wikidata and Wikipedia on their fakes
};

}  // namespace tavro_mox::testing
