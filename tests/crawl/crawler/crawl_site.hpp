#pragma once

// A small site on loopback for the crawl suites: pages on "site.test" and "www.site.test"
// (both mapped to 127.0.0.1 and trusted as typed by the user), written from a title, a
// description and links; a recorder of a crawl's events and pause steps; and a request that
// crawls the site without waiting real time between page starts.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/crawler.hpp"
#include "records/crawl.hpp"
#include "support/test_server.hpp"

namespace tavro_mox::testing {

// What a crawl told: its events, and its pause steps interleaved with them as "sleep {ms}".
class CrawlLog {
 public:
  void event(const records::CrawlProgress& progress);
  void slept(std::chrono::milliseconds step);

  std::vector<records::CrawlProgress> events() const;
  // "page {url}", "done {url}", "status {message}" and "sleep {ms}", in order.
  std::vector<std::string> trail() const;
  // The events of one kind.
  std::vector<records::CrawlProgress> of_kind(std::string_view kind) const;

 private:
  mutable std::mutex mu_;
  std::vector<records::CrawlProgress> events_;
  std::vector<std::string> trail_;
};

class CrawlSite {
 public:
  CrawlSite();

  // An HTML page at `path` (on every host unless a handler says otherwise).
  void page(std::string path, std::string title, std::vector<std::string> links,
            std::string description = "");
  static std::string html(std::string_view title, const std::vector<std::string>& links,
                          std::string_view description = "");
  void robots(std::string text);

  // "http://site.test:{port}{path}" and "http://www.site.test:{port}{path}".
  std::string url(std::string_view path = "/") const;
  std::string www(std::string_view path = "/") const;

  // A request for the seed with the log as its sink and sleeper.
  crawl::CrawlRequest request(std::string seed, std::int64_t max_pages = 25);

  TestServer server;
  std::shared_ptr<CrawlLog> log = std::make_shared<CrawlLog>();
};

}  // namespace tavro_mox::testing
