/*
 * Judges whether a page's dates are present, consistent and recent, and whether AI crawlers may
 * and can fetch it. The freshness rules form a cascade in which the first that applies decides, so
 * later rules rely on what earlier ones have ruled out. Crawler access is judged from two sides:
 * what robots.txt permits, and what came back when the page was fetched as a crawler.
 * `append_freshness_and_access` puts the results together in report order. The judging functions
 * take the day as an argument, and only `current_day` reads the clock.
 */
#include "audit/checks/freshness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "audit/check.hpp"
#include "audit/score.hpp"
#include "tavro/text.hpp"
#include "web/http/guard.hpp"
#include "web/site/crawlers.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr CheckMeta kFreshness = catalogue_entry("freshness");
constexpr CheckMeta kAiAccess = catalogue_entry("ai_access");
constexpr CheckMeta kAiTraining = catalogue_entry("ai_training");
constexpr CheckMeta kAiEdge = catalogue_entry("ai_edge");

// Days a date may lie ahead of today before it counts as in the future (time zones).
constexpr std::int64_t kFutureSlackDays = 1;
// Beyond this many days since the reference day a page counts as stale.
constexpr std::int64_t kStaleDays = 730;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Depends on the label the analyser gives the header's date; the comparison is case-sensitive.
bool is_header_source(const page::DateCandidate& candidate) {
  return starts_with(candidate.source, "Last-Modified");
}

// Matches anywhere in the source label, and a creation date counts as a publication date. A source
// that is neither published nor modified still takes part through `dated` and `latest_any`.
bool is_published(std::string_view source) {
  return contains(source, "datePublished") || contains(source, "published_time")
         || contains(source, "dateCreated");
}

bool is_modified(std::string_view source) {
  return contains(source, "dateModified") || contains(source, "modified_time");
}

// "source = text" of each entry, joined by ", ".
template <class Entries>
std::string source_list(const Entries& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += ", ";
    out += entry.source;
    out += " = ";
    out += entry.text;
  }
  return out;
}

std::string join(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

std::int64_t today_day(std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Times before 1970 give day 0. Otherwise the division drops the part of the day: 86,399 seconds
  // is day 0, 86,400 is day 1.
  if (seconds < 0) return 0;
  return static_cast<std::int64_t>(seconds) / 86'400;
}

std::int64_t current_day() {
  return today_day(std::chrono::system_clock::now());
}

std::string format_day(std::int64_t day) {
  // The inverse of page::days_from_civil (Howard Hinnant's civil_from_days).
  const std::int64_t z = day + 719'468;
  // An era is 400 years, or 146,097 days; the adjustment makes the division round down for
  // negative days. Years run from March, so the leap day comes last and January and February need
  // the extra year added below. Day 0 gives z 719,468, era 4, doe 135,080, yoe 369, doy 306 and mp
  // 10, hence d 1, m 1 and y 369 + 1,600 + 1 = 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

records::Check freshness_check(std::span<const page::DateCandidate> candidates,
                               std::int64_t today) {
  if (candidates.empty()) {
    return note(kFreshness,
                "No date signals (schema, article:* meta, <time>, Last-Modified). Engines weigh "
                "freshness; say when the page was published and last updated.");
  }
  // Must come after the empty test: `all_of` is true for an empty list, and `front()` needs an
  // element.
  if (std::ranges::all_of(candidates, is_header_source)) {
    return note(kFreshness,
                fmt::format("Only the Last-Modified header dates the page ({}), and engines do "
                            "not trust a server header alone. Declare datePublished and "
                            "dateModified in JSON-LD.",
                            candidates.front().text));
  }

  // Pointers into the caller's span, used only within this call. Header dates are left out from
  // here on, so a server's date can neither contradict the page's own dates nor make it look
  // fresh.
  std::vector<const page::DateCandidate*> stated;
  for (const page::DateCandidate& candidate : candidates) {
    if (!is_header_source(candidate)) stated.push_back(&candidate);
  }
  std::vector<page::DatedCandidate> dated;
  auto pos = stated.begin();
  while (auto entry = page::next_date(pos, stated.end())) dated.push_back(*entry);

  // `stated` has at least one entry here, because a list of header dates alone has already
  // returned, so the text always names a source.
  if (dated.empty()) {
    std::string listed;
    for (const page::DateCandidate* candidate : stated) {
      if (!listed.empty()) listed += ", ";
      listed += candidate->source;
      listed += " = ";
      listed += candidate->text;
    }
    return make(kFreshness, Status::warn,
                fmt::format("Dates are stated but not machine-readable ({}) \u2014 use ISO 8601 "
                            "(YYYY-MM-DD).",
                            listed));
  }

  // With today at 20,000, a date on day 20,001 is accepted and one on 20,002 warns. Running this
  // first keeps a far-off date from becoming the latest date and hiding a stale page. The first
  // such entry in list order is the one reported.
  for (const page::DatedCandidate& entry : dated) {
    if (entry.day > today + kFutureSlackDays) {
      return make(kFreshness, Status::warn,
                  fmt::format("{} is in the future ({}).", entry.source, entry.text));
    }
  }

  std::vector<page::DatedCandidate> published;
  std::vector<page::DatedCandidate> modified;
  for (const page::DatedCandidate& entry : dated) {
    if (is_published(entry.source)) published.push_back(entry);
    if (is_modified(entry.source)) modified.push_back(entry);
  }
  const auto by_day = [](const page::DatedCandidate& a, const page::DatedCandidate& b) {
    return a.day < b.day;
  };
  // The earliest and latest day of each kind are set together, so testing one of the pair is
  // enough. They stay empty when the list is empty, where dereferencing the result of
  // `min_element` would be invalid.
  std::optional<std::int64_t> earliest_published;
  std::optional<std::int64_t> latest_published;
  if (!published.empty()) {
    earliest_published = std::ranges::min_element(published, by_day)->day;
    latest_published = std::ranges::max_element(published, by_day)->day;
  }
  std::optional<std::int64_t> earliest_modified;
  std::optional<std::int64_t> latest_modified;
  if (!modified.empty()) {
    earliest_modified = std::ranges::min_element(modified, by_day)->day;
    latest_modified = std::ranges::max_element(modified, by_day)->day;
  }
  const std::int64_t latest_any = std::ranges::max_element(dated, by_day)->day;

  // Compares the extremes, so it fails only if every modified date is before every published one.
  // Published on days 100 and 110 with modified on 105 is let through.
  if (latest_modified && earliest_published && *latest_modified < *earliest_published) {
    return make(kFreshness, Status::fail,
                fmt::format("dateModified ({}) is before datePublished ({}) \u2014 a "
                            "contradiction engines notice.",
                            format_day(*latest_modified), format_day(*earliest_published)));
  }
  // One day of difference is tolerated: modified dates on days 100 and 101 agree, 100 and 102 do
  // not. Having two entries also guarantees that both optionals are set.
  if (modified.size() >= 2 && *latest_modified - *earliest_modified >= 2) {
    return make(kFreshness, Status::warn,
                fmt::format("Modified dates disagree: {}. One of them is wrong, and engines "
                            "cannot tell which.",
                            source_list(modified)));
  }

  // A modified date outranks a published one even if the published one is later; dates of neither
  // kind count only when there is nothing else.
  const std::int64_t reference =
      latest_modified ? *latest_modified : (latest_published ? *latest_published : latest_any);
  // Exactly 730 days still passes. At 731 the check warns, and the whole-number division reports
  // 731 / 365 = 2 years.
  if (today - reference > kStaleDays) {
    return make(kFreshness, Status::warn,
                fmt::format("Last dated {} \u2014 about {} years ago. Engines weigh freshness; "
                            "if the content is still current, review it and say so with an "
                            "updated dateModified.",
                            format_day(reference), (today - reference) / 365));
  }

  std::vector<std::string> parts;
  if (earliest_published) parts.push_back("published " + format_day(*earliest_published));
  if (latest_modified) parts.push_back("last modified " + format_day(*latest_modified));
  // Reached with no parts only if no date was labelled as published or modified, so the sentence
  // always has a day to show.
  if (parts.empty()) parts.push_back("dated " + format_day(latest_any));
  std::string list;
  for (const std::string& part : parts) {
    if (!list.empty()) list += ", ";
    list += part;
  }
  return make(kFreshness, Status::pass,
              fmt::format("Dates agree across {} source{}: {}.", dated.size(),
                          dated.size() == 1 ? "" : "s", list));
}

std::vector<records::Check> ai_access_checks(const std::optional<web::site::RobotsTxt>& robots,
                                             const web::url::Url& page) {
  std::vector<records::Check> checks;
  // Unreadable is not the same as empty: without a parsed file the answer is a note of weight 0,
  // whereas an empty one passes below. No training check is added in this case.
  if (!robots) {
    checks.push_back(
        note(kAiAccess, "robots.txt could not be read, so crawler access is unknown."));
    return checks;
  }
  // The query is included, so rules are matched against the address as requested and not the bare
  // path.
  const std::string path = web::http::path_and_query(page);
  const std::vector<std::string_view> answers =
      web::site::blocked_crawlers(*robots, path, web::site::BotPurpose::Answers);
  const std::vector<std::string_view> training =
      web::site::blocked_crawlers(*robots, path, web::site::BotPurpose::Training);

  if (!answers.empty()) {
    checks.push_back(make(kAiAccess, Status::fail,
                          fmt::format("robots.txt blocks {} \u2014 these crawlers fetch pages to "
                                      "answer questions now, so the page cannot appear in those "
                                      "answers.",
                                      join(answers))));
  } else if (robots->empty) {
    checks.push_back(make(kAiAccess, Status::pass,
                          "No robots.txt rules: every AI crawler may fetch this page."));
  } else {
    // These names are fixed text, not taken from the list `blocked_crawlers` consults, so a change
    // to that list calls for a change here too.
    checks.push_back(make(kAiAccess, Status::pass,
                          "robots.txt lets OAI-SearchBot, ChatGPT-User, Claude-User and "
                          "Perplexity-User fetch this page."));
  }
  // Added only when a training crawler is blocked, whatever the answer crawlers' verdict. It uses
  // `make`, not `note`, so it keeps the weight from the catalogue.
  if (!training.empty()) {
    checks.push_back(make(kAiTraining, Status::info,
                          fmt::format("robots.txt blocks {} \u2014 training crawlers only; this "
                                      "costs no visibility in AI answers today.",
                                      join(training))));
  }
  return checks;
}

std::optional<records::Check> ai_edge_check(const std::optional<web::site::AiCrawlerView>& view,
                                            const web::url::Url& page, std::uint16_t status_code) {
  // No probe means no check at all, whereas a probe that failed on the network still gives a note
  // at the end.
  if (!view) return std::nullopt;
  // The probe may have been made on another address. The text then names that address, and its
  // status is not compared with this page's.
  const bool same_address = view->url == page.href();
  const std::string probed_on =
      same_address ? std::string()
                   : fmt::format(" (probed on {})", tavro::text::truncate_chars(view->url, 60));
  // The same status on the same address means the crawler was treated no differently: 404 for both
  // leads to a note, not a failure. It is also true when both got 200, but the `ok` case returns
  // before that matters.
  const bool page_failed_too = same_address && view->status == status_code;
  switch (view->outcome) {
    case web::site::AiFetchOutcome::ok:
      // An error status that blocks no one in particular still leaves the crawler without the
      // page: it is not reachable.
      if (view->status < 400) {
        return make(
            kAiEdge, Status::pass,
            fmt::format("Fetching as {} returned HTTP {}{}.", view->bot, view->status, probed_on));
      }
      if (!page_failed_too) {
        return make(kAiEdge, Status::fail,
                    fmt::format("Fetching as {} returned HTTP {}{} \u2014 AI crawlers get an "
                                "error instead of the page.",
                                view->bot, view->status, probed_on));
      }
      // Only an error status shared with the page's own fetch gets this far, so the next test
      // always holds and returns the note; the blocked and limited verdicts are not reached from
      // here.
      [[fallthrough]];
    case web::site::AiFetchOutcome::blocked:
    case web::site::AiFetchOutcome::limited:
      if (page_failed_too) {
        return note(kAiEdge, fmt::format("The page returned HTTP {} to {} as well as to a "
                                         "browser; the fetch itself is the problem.",
                                         view->status, view->bot));
      }
      if (view->outcome == web::site::AiFetchOutcome::blocked) {
        return make(kAiEdge, Status::fail,
                    fmt::format("Fetching as {} returned HTTP {}{} \u2014 the server or CDN "
                                "blocks AI crawlers regardless of robots.txt.",
                                view->bot, view->status, probed_on));
      }
      return make(kAiEdge, Status::warn,
                  fmt::format("Fetching as {} returned HTTP {}{} \u2014 rate-limited or "
                              "unavailable to crawlers.",
                              view->bot, view->status, probed_on));
    // Fails without consulting the page's own status, since the outcome alone decides here.
    case web::site::AiFetchOutcome::challenged:
      return make(kAiEdge, Status::fail,
                  fmt::format("Fetching as {} hit a bot challenge (HTTP {}){} \u2014 crawlers "
                              "cannot solve it, so they see nothing.",
                              view->bot, view->status, probed_on));
    // Leaves the switch for the note below, because a network error says nothing about how the
    // server treats crawlers.
    case web::site::AiFetchOutcome::failed:
      break;
  }
  return note(kAiEdge,
              fmt::format("Could not fetch the page as {} (network error); edge behaviour unknown.",
                          view->bot));
}

// Adds two to four checks: one for freshness, one or two for robots.txt access, and at most one
// for the probe. Their order here is their order in the report.
void append_freshness_and_access(std::vector<records::Check>& checks,
                                 std::span<const page::DateCandidate> candidates,
                                 std::int64_t today, const web::site::SiteFiles& files,
                                 const web::url::Url& page, std::uint16_t status_code) {
  checks.push_back(freshness_check(candidates, today));
  for (records::Check& check : ai_access_checks(files.robots, page))
    checks.push_back(std::move(check));
  if (auto edge = ai_edge_check(files.ai_view, page, status_code)) {
    checks.push_back(std::move(*edge));
  }
}

}  // namespace tavro_mox::audit::checks
