/*
 * Appends the rows that start, stop, list, read and delete site crawls; a running crawl_site call
 * is ended early by a separate cancel_crawl call, not through its own arguments.
 */
#include "app/command_row.hpp"
#include "app/command_rows.hpp"
#include "app/providers.hpp"
#include "crawl/commands.hpp"
#include "crawl/crawler.hpp"
#include "crawl/store.hpp"
#include "records/crawl.hpp"

namespace tavro_mox::app {

void add_crawl_rows(CommandRows& t) {
  // The names label arguments by position: seed_url is index 1, so sig() pairs it with the type of
  // tuple element 1. The decoder is not given the names, so swapping two of them would still run
  // but would mislabel the signature.
  t.push_back(row<&crawl::crawl_site>(
      "crawl_site", {"project_id", "seed_url", "keyword", "recipe", "locale", "max_pages"},
      "Crawl a site (sitemap + internal links), analyze each page, save the result.\n"
      "Progress streams on the `crawl` channel."));
  // Touches only the crawler's flags, never the database; the stopped crawl stores its partial
  // result through its own `crawl_site` call.
  t.push_back(row<&crawl::request_cancel>(
      "cancel_crawl", {},
      "Stop the crawl that is currently running. Returns `false` when there was\n"
      "nothing to stop (it had already finished). The partial result is still saved."));
  t.push_back(row<&crawl::list_crawls>("list_crawls", {"project_id"}));
  t.push_back(row<&crawl::get_crawl>("get_crawl", {"id"}));
  // Takes a page's id, not a crawl's. The two literals join without a line break, so the doc is a
  // single line.
  t.push_back(row<&crawl::get_crawl_page>(
      "get_crawl_page", {"page_id"},
      "The full report for one crawled page \u2014 fetched only when the user drills "
      "in."));
  t.push_back(row<&crawl::delete_crawl>("delete_crawl", {"id"}));
}

}  // namespace tavro_mox::app
