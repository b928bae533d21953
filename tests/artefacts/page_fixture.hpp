#pragma once

// Page reports as a crawl stores them, listable by default, and the fixture that stores
// projects, crawls and their pages as the crawler and the projects screen would.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/page_report.hpp"
#include "support/reports_fixture.hpp"

namespace tavro_mox::artefacts::testing {

struct PageShape {
  std::string url;
  std::string title = "A page";
  std::string description;
  std::uint16_t status = 200;
  bool fetched_ok = true;
  bool noindex = false;
  std::vector<records::QaPair> qa = {};
  std::int32_t words = 0;
  std::string org;  // the organisation its JSON-LD declares
};

inline records::PageReport page(const PageShape& shape) {
  records::PageReport r;
  r.url = shape.url;
  r.final_url = shape.url;
  r.title = shape.title;
  r.meta_description = shape.description;
  r.status_code = shape.status;
  r.fetched_ok = shape.fetched_ok;
  r.qa = shape.qa;
  r.reader.words = shape.words;
  r.entity.org_name = shape.org;
  if (shape.noindex) {
    r.checks.push_back({records::CheckName("robots_meta"), "Robots meta", records::Status::fail,
                        "The page asks for noindex.", records::Category::indexing, 10});
  }
  return r;
}

class StoredCrawls : public tavro_mox::testing::ReportsTest {
 protected:
  std::int64_t project(const std::string& name) {
    auto row = run(db->pool().fetch_one(
        "INSERT INTO projects (name, site_url) VALUES (?, '') RETURNING id", {name}));
    if (!row) throw std::runtime_error(row.error().display());
    return row->integer("id").value();
  }
  std::int64_t crawl(std::int64_t project_id, const std::string& seed) {
    auto row = run(
        db->pool().fetch_one("INSERT INTO crawls (project_id, seed_url) VALUES (?, ?) RETURNING id",
                             {project_id, seed}));
    if (!row) throw std::runtime_error(row.error().display());
    return row->integer("id").value();
  }
  // A page row with this payload (a page report's JSON, or any text).
  void add(std::int64_t crawl_id, const std::string& payload) {
    auto done = run(db->pool().execute(
        "INSERT INTO crawl_pages (crawl_id, url, score, payload) VALUES (?, 'u', 50, ?)",
        {crawl_id, payload}));
    if (!done) throw std::runtime_error(done.error().display());
  }
  void add(std::int64_t crawl_id, const records::PageReport& report) {
    add(crawl_id, report.to_json());
  }
};

}  // namespace tavro_mox::artefacts::testing
