#include "audit/driver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <string_view>
#include <unordered_set>

#include "audit/analyzer.hpp"
#include "audit/score.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/guard.hpp"
#include "web/http/status.hpp"
#include "web/http/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::audit {
namespace {

using Clock = std::chrono::steady_clock;

// Visible ASCII and tab: the only header bytes handed on to the analyser as text.
bool visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

// Every X-Robots-Tag value that is visible ASCII, joined with ", " in the order received.
std::string robots_header(const web::http::Response& response) {
  std::string joined;
  for (std::string_view value : response.header_values("x-robots-tag")) {
    if (!visible_ascii(value)) continue;
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

std::string last_modified(const web::http::Response& response) {
  auto value = response.header("last-modified");
  if (!value || !visible_ascii(*value)) return {};
  return std::string(*value);
}

void stamp_elapsed(records::PageReport& report, Clock::time_point start) {
  const auto since = Clock::now() - start;
  if (since.count() < 0) {
    report.elapsed_ms = 0;
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  report.elapsed_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

// The report an audit starts from, before anything is fetched.
records::PageReport report_in_progress(const std::string& url, std::string keyword,
                                       records::RecipeWord recipe, std::string_view locale) {
  records::PageReport report;
  report.url = url;
  report.final_url = url;
  report.keyword = std::move(keyword);
  report.recipe = std::move(recipe);
  report.locale = std::string(tavro::text::trim_unicode(locale));
  report.grade = records::Grade::F;
  return report;
}

// What the blocking pool hands back from the HTML analysis.
struct Analysed {
  records::PageReport report;
  std::vector<std::string> links;
};

// The part of a report the outside checks read, taken from the page's facts before they are
// judged: the analysis copies these facts into the report unchanged.
records::PageReport resource_probe(std::string final_url, const page::PageFacts& facts) {
  records::PageReport probe;
  probe.final_url = std::move(final_url);
  probe.canonical = facts.canonical;
  probe.outbound = facts.links.outbound;
  probe.social = facts.social;
  probe.entity = facts.schema.entity;
  return probe;
}

// An audit that stopped before the analysis: the report and no links.
AuditOutcome without_links(records::PageReport report) {
  AuditOutcome outcome;
  outcome.report = std::move(report);
  return outcome;
}

}  // namespace

records::PageReport failed_report(std::string url) {
  return records::PageReport::placeholder(std::move(url));
}

std::vector<std::string> first_distinct(const std::vector<std::string>& texts, std::size_t limit) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  for (const std::string& text : texts) {
    if (kept.size() >= limit) break;
    if (seen.insert(text).second) kept.push_back(text);
  }
  return kept;
}

rt::Task<AuditOutcome> analyze_url(AuditRequest request) {
  const auto start = Clock::now();
  const std::string url = web::http::ensure_scheme(request.url);
  records::PageReport report =
      report_in_progress(url, request.keyword, request.recipe, request.locale);

  auto parsed = web::http::parse_absolute(url);
  if (!parsed) {
    report.error = fmt::format("Invalid URL: {}", parsed.error());
    stamp_elapsed(report, start);
    co_return without_links(std::move(report));
  }

  // One deadline bounds the audit's fetching: the page, its site files and the outside checks
  // each get the per-request limit, and all of them end by this instant.
  const std::uint64_t per_request = web::http::clamp_timeout(request.timeout_seconds);
  const auto deadline = start + kAuditSpans * std::chrono::seconds(per_request);
  const web::http::TimeLimit limit{per_request, deadline};
  web::http::Request get = web::http::get(*parsed, limit);
  get.trust(request.trust);
  if (auto language = web::intl::accept_language(report.locale)) {
    get.header("Accept-Language", *std::move(language));
  }
  auto response = co_await get.send();
  if (!response) {
    report.error = fmt::format("Request failed: {}", response.error().text());
    stamp_elapsed(report, start);
    co_return without_links(std::move(report));
  }

  report.status_code = response->status();
  report.final_url = response->url().href();
  // The address asked for answered with a redirect when the first answer differs from the last.
  const std::uint16_t redirect_status =
      response->first_status() != response->status() ? response->first_status() : 0;
  const web::url::Url final_url = response->url();
  const std::string robots_text = robots_header(*response);
  const std::string modified = last_modified(*response);

  auto body = co_await web::http::read_text(*std::move(response));
  if (!body) {
    report.error = fmt::format("Could not read body: {}", body.error());
    stamp_elapsed(report, start);
    AuditOutcome unread = without_links(std::move(report));
    unread.redirect_status = redirect_status;
    co_return unread;
  }
  report.fetched_ok = web::http::is_success(report.status_code);

  // From here on, what needs only the page's address runs side by side with the analysis: the
  // site files (unless handed in) and PageSpeed start at once, the outside checks as soon as
  // the page's facts are read. Each branch lives in a set of its own, so that an audit that is
  // dropped stops every fetch still running.
  auto ex = co_await asio::this_coro::executor;
  rt::JoinSet<web::site::SiteFiles> site_fetch;
  if (!request.site_files) {
    auto task = web::site::fetch_site_files(limit, final_url, request.trust);
    site_fetch.spawn(ex, std::move(task));
  }
  const std::string speed_url = report.final_url;
  rt::JoinSet<std::vector<records::Check>> speed;
  if (request.pagespeed) {
    auto task = audit::remote::run_pagespeed(*request.pagespeed, speed_url);
    speed.spawn(ex, std::move(task));
  }

  // The analysis is CPU-bound: both halves run on the blocking pool while this task waits.
  const std::uint16_t status = report.status_code;
  std::optional<std::string> failure;
  std::optional<page::PageFacts> facts;
  auto gather = [text = *std::move(body), final_url] { return read_page(text, final_url); };
  try {
    facts = co_await rt::blocking(std::move(gather));
  } catch (const rt::Cancelled&) {
    throw;  // the audit itself is being dropped
  } catch (const std::exception& e) {
    failure = e.what();
  }

  rt::JoinSet<records::PageReport> outside;
  if (facts && report.fetched_ok) {
    // The outside checks keep their own, shorter limit, and never one longer than the audit's.
    remote::ResourceConfig services = std::move(request.resources);
    services.timeout_seconds = std::min(services.timeout_seconds, per_request);
    services.deadline = std::min(services.deadline, deadline);
    // The page's own resources on the typed origin are reached as the page was.
    services.trust = request.trust;
    auto task = audit::remote::check_resources(resource_probe(report.final_url, *facts),
                                               std::move(services));
    outside.spawn(ex, std::move(task));
  }

  std::optional<web::site::SiteFiles>& files = request.site_files;
  if (!files) {
    auto fetched = co_await site_fetch.join_next();
    files.emplace();
    if (fetched && fetched->has_value()) files = std::move(**fetched);
  }
  report.has_robots_txt = files->has_robots_txt;
  report.has_llms_txt = files->has_llms_txt;

  std::vector<std::string> links;
  if (facts) {
    auto judge = [report = std::move(report), facts = *std::move(facts), final_url,
                  keyword = request.keyword, robots_text, modified, site = files->clone(),
                  today = request.day]() mutable {
      Analysed out;
      out.report = std::move(report);
      const PageInput input{.address = final_url,
                            .keyword = keyword,
                            .robots_header = robots_text,
                            .last_modified = modified,
                            .files = site,
                            .today = today};
      analyze_facts(out.report, std::move(facts), input, out.links);
      return out;
    };
    try {
      Analysed analysed = co_await rt::blocking(std::move(judge));
      report = std::move(analysed.report);
      links = std::move(analysed.links);
    } catch (const rt::Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (failure) {
    // The analysis died (out of memory, say): the page gets the failed shape, not a crash.
    report = failed_report(url);
    report.status_code = status;
    report.error = fmt::format("HTML parsing failed: {}", *failure);
    links.clear();
  }

  if (report.fetched_ok && report.error.empty()) {
    auto checked = co_await outside.join_next();
    if (checked && checked->has_value()) {
      records::PageReport& probe = **checked;
      for (records::Check& check : probe.checks) report.checks.push_back(std::move(check));
      report.resources = std::move(probe.resources);
    }
  }
  if (request.pagespeed) {
    std::vector<records::Check> measured;
    if (report.final_url == speed_url) {
      auto answered = co_await speed.join_next();
      if (answered && answered->has_value()) measured = std::move(**answered);
    } else {
      // A failed analysis leaves the typed address as the report's: PageSpeed is asked for it.
      speed.abort_all();
      measured =
          co_await audit::remote::run_pagespeed(*std::move(request.pagespeed), report.final_url);
    }
    for (records::Check& check : measured) report.checks.push_back(std::move(check));
  }
  score_report(report, report.recipe);
  report.links = first_distinct(links, kReportLinks);
  stamp_elapsed(report, start);
  AuditOutcome outcome;
  outcome.report = std::move(report);
  outcome.links = std::move(links);
  outcome.redirect_status = redirect_status;
  co_return outcome;
}

rt::Task<records::PageReport> analyze(AuditRequest request) {
  auto outcome = co_await analyze_url(std::move(request));
  co_return std::move(outcome.report);
}

}  // namespace tavro_mox::audit
