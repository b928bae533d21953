/*
 * Turns the finished page reports of a crawl into one SiteReport, with no I/O and no state kept
 * between calls. assemble_report walks the pages twice: the first pass sets the broken pages apart
 * and gathers sums, issues and URL lists from the scored ones, and the second writes a summary row
 * for each page. Between the passes the sums become averages and the URL lists become groups. Both
 * passes go through is_scored, so a page listed as broken also has no issues and is not indexable
 * in its row.
 */
#include "crawl/site_report.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include "audit/analyzer.hpp"
#include "audit/score.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::crawl {

namespace {

using records::Category;

// The categories a site report lists, in its own order; performance is never listed.
constexpr std::array<Category, 6> kSiteCategories = {Category::meta,     Category::structure,
                                                     Category::geo,      Category::social,
                                                     Category::indexing, Category::international};

using UrlMap = std::map<std::string, std::vector<std::string>>;

// Blank values are dropped here, so pages without a title never form a duplicate group. Only the
// ends are trimmed: letter case and inner spaces still tell two values apart.
void add_url(UrlMap& map, std::string_view raw, const std::string& url) {
  const std::string_view value = tavro::text::trim_unicode(raw);
  if (!value.empty()) map[std::string(value)].push_back(url);
}

// Running total of one category over the scored pages; dividing once at the end means rounding
// happens a single time.
struct CategorySum {
  std::int64_t sum = 0;
  std::int64_t count = 0;
};

// The checks a scored page warned or failed (the inventory counts scored pages only).
std::vector<records::CheckName> issue_ids(const records::PageReport& page) {
  std::vector<records::CheckName> ids;
  if (!is_scored(page)) return ids;
  for (const records::Check& check : page.checks) {
    if (check.status == records::Status::fail || check.status == records::Status::warn) {
      ids.push_back(check.id);
    }
  }
  return ids;
}

}  // namespace

bool is_scored(const records::PageReport& page) {
  // Having been fetched is not enough: a 404 page that arrived is left out, and 399 is the last
  // status that passes.
  return page.fetched_ok && page.status_code < 400;
}

bool is_indexable(const records::PageReport& page) {
  // The canonical is compared as exact text, so one that differs from final_url only by a final
  // slash makes the page not indexable.
  const bool canonical_here = page.canonical.empty() || page.canonical == page.final_url;
  return is_scored(page) && canonical_here && !audit::declares_noindex(page);
}

std::vector<records::DupGroup> duplicate_groups(const UrlMap& values) {
  std::vector<records::DupGroup> groups;
  for (const auto& [value, urls] : values) {
    if (urls.size() <= 1) continue;
    groups.push_back({value, static_cast<std::int64_t>(urls.size()), urls});
  }
  // Groups arrive in byte order of their values and the stable sort keeps that order among equals:
  // counts a=2, b=3, c=2 come out as b, a, c.
  std::ranges::stable_sort(groups, std::ranges::greater{}, &records::DupGroup::count);
  return groups;
}

// broken_pages, category_scores, entity_names, pages and entity_missing are added to, not reset,
// so the report must arrive with them empty or zero; passing in an assembled report would double
// its rows.
records::SiteReport assemble_report(records::SiteReport report,
                                    const std::vector<records::PageReport>& pages,
                                    const CrawlFacts& facts) {
  std::int64_t scored = 0;
  std::int64_t score_sum = 0;
  std::int64_t pass = 0;
  std::int64_t warn = 0;
  std::int64_t fail = 0;
  UrlMap titles;
  UrlMap descriptions;
  UrlMap names;
  std::array<CategorySum, records::kCategories.size()> categories{};
  std::vector<records::IssueCount> issues;

  for (const records::PageReport& page : pages) {
    if (!is_scored(page)) {
      report.broken_pages.push_back({page.final_url, page.status_code});
      continue;
    }
    ++scored;
    score_sum += page.score;
    pass += page.pass;
    warn += page.warn;
    fail += page.fail;
    add_url(titles, page.title, page.final_url);
    add_url(descriptions, page.meta_description, page.final_url);
    if (tavro::text::trim_unicode(page.entity.org_name).empty()) {
      ++report.entity_missing;
    } else {
      add_url(names, page.entity.org_name, page.final_url);
    }
    for (const records::CategoryScore& category : page.category_scores) {
      const auto known = category.category.known();
      if (!known) continue;
      // The enumerator's value is the index, so the values of Category have to stay below
      // kCategories.size().
      CategorySum& slot = categories[static_cast<std::size_t>(*known)];
      slot.sum += category.score;
      ++slot.count;
    }
    for (const records::Check& check : page.checks) {
      const bool failed = check.status == records::Status::fail;
      if (!failed && check.status != records::Status::warn) continue;
      auto issue = std::ranges::find(issues, check.id, &records::IssueCount::id);
      if (issue == issues.end()) {
        issues.push_back({check.id, check.label, check.category, check.status, 0});
        // push_back invalidates the end iterator that find returned, so the new element's position
        // is taken afresh before it is used.
        issue = std::prev(issues.end());
      }
      ++issue->count;
      // The status only rises: a check that warns, fails and warns again on three pages ends with
      // count 3 and status fail.
      if (failed) issue->status = records::Status::fail;
    }
  }

  report.pages_scored = scored;
  // Integer division drops the fraction: scores 90 and 81 give 171 / 2 = 85. With no scored page
  // the divisor is 1 and the average is 0.
  report.avg_score = score_sum / std::max<std::int64_t>(scored, 1);
  report.grade = audit::grade_letter(static_cast<std::int32_t>(report.avg_score));
  report.total_pass = pass;
  report.total_warn = warn;
  report.total_fail = fail;
  for (const Category category : kSiteCategories) {
    const CategorySum& slot = categories[static_cast<std::size_t>(category)];
    // A category that no scored page reported gets no row, which also avoids a division by zero.
    if (slot.count == 0) continue;
    records::CategoryScore row;
    row.category = category;
    row.score = static_cast<std::int32_t>(slot.sum / slot.count);
    report.category_scores.push_back(std::move(row));
  }
  std::ranges::stable_sort(issues, [](const records::IssueCount& a, const records::IssueCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.label < b.label;
  });
  report.issue_inventory = std::move(issues);
  report.duplicate_titles = duplicate_groups(titles);
  report.duplicate_descriptions = duplicate_groups(descriptions);
  // Unlike in the duplicate groups, a name declared by a single page is listed too.
  for (auto& [name, urls] : names) {
    report.entity_names.push_back({name, static_cast<std::int64_t>(urls.size()), urls});
  }
  // The map is in byte order of the names, so a stable sort by count keeps names ascending.
  std::ranges::stable_sort(report.entity_names, std::ranges::greater{}, &records::DupGroup::count);

  // Rows keep the order of pages, and write_crawl relies on that when it matches them by index.
  // With 3 depths for 5 pages, the last two rows have no depth.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const records::PageReport& page = pages[i];
    report.pages.push_back(
        {.id = 0,
         .url = page.final_url,
         .score = page.score,
         .grade = page.grade,
         .pass = page.pass,
         .warn = page.warn,
         .fail = page.fail,
         .status_code = page.status_code,
         .fetched_ok = page.fetched_ok,
         .title = tavro::text::collapse_white_space(page.title),
         .description = std::string(tavro::text::trim_unicode(page.meta_description)),
         .h1 = page.h1.empty() ? std::string() : tavro::text::collapse_white_space(page.h1.front()),
         .words = page.word_count,
         .indexable = is_indexable(page),
         .canonical = page.canonical,
         .elapsed_ms = page.elapsed_ms,
         .issues = issue_ids(page),
         .depth = i < facts.depths.size() ? std::optional(facts.depths[i]) : std::nullopt});
  }
  report.pages_crawled = static_cast<std::int64_t>(report.pages.size());
  report.robots_skipped = facts.robots_skipped;
  report.cancelled = facts.cancelled;
  report.elapsed_ms = facts.elapsed_ms;
  report.redirects = facts.redirects;
  report.discovered = facts.discovered;
  report.left_by_limit = facts.left_by_limit;
  return report;
}

}  // namespace tavro_mox::crawl
