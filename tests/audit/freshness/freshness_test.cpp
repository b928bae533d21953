// The freshness and AI-crawler access checks: dates read against a fixed day, robots.txt rules
// and the view of the page fetched as an AI crawler.

#include "audit/checks/freshness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "page/dates.hpp"
#include "support/check_rows.hpp"
#include "web/site/files.hpp"
#include "web/site/robots.hpp"
#include "web/url/url.hpp"

namespace {

using tavro_mox::page::DateCandidate;
using tavro_mox::records::Check;
using tavro_mox::web::site::AiCrawlerView;
using tavro_mox::web::site::AiFetchOutcome;
namespace records = tavro_mox::records;
namespace web = tavro_mox::web;
namespace page = tavro_mox::page;
namespace audit = tavro_mox::audit;

using tavro_mox::records::Category;
using tavro_mox::records::Status;
using tavro_mox::testing::ids;

// 2026-06-15: every date text below is read against this day.
const std::int64_t kToday = page::days_from_civil(2026, 6, 15);

// Shared end of the two stale results. It opens with a space because it follows the full stop of
// "about 2 years ago." directly. As it is a plain char pointer, the rows wrap the text before it
// in std::string; without that the + would try to add two pointers.
constexpr const char* kStaleTail =
    " Engines weigh freshness; if the content is still current, review it and say so with an "
    "updated dateModified.";

// Expected freshness check with its fixed id, label and category, so that a row states only what
// the rules decide. In the rows an info result carries weight 0, while pass, warn and fail carry
// 4.
records::Check freshness(records::Status status, std::int32_t weight, std::string detail) {
  return records::Check{records::CheckName("freshness"),
                        "Dates agree and are current",
                        status,
                        std::move(detail),
                        Category::geo,
                        weight};
}

// One row of the freshness table. The order of the candidates matters: unparsable texts are listed
// in it, and the first future entry is the one named, so 2030-01-01 placed ahead of 2029-01-01 is
// reported although it is the later day.
struct FreshnessCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // ASCII letters, digits and underscores, or GoogleTest rejects it.
  const char* name;
  // Source label and raw text of each date. The label decides the role: dateModified and
  // article:modified_time count as modified, datePublished and article:published_time as
  // published. An uploadDate or a time element is counted as a source, but its day is printed only
  // when no published or modified date is there. The Last-Modified header stays out of the count
  // and of the future rule.
  std::vector<DateCandidate> candidates;
  // Day number counted from 1970-01-01. One row passes 0, the value today_day gives for a clock
  // before the epoch; 2024-01-01 is day 19723, so it then lies in the future.
  std::int64_t today;
  records::Check expected;
};

class FreshnessRules : public testing::TestWithParam<FreshnessCase> {};

// The rows fix part of the order in which the rules are tried. A future date beats a contradiction
// (the 2027-01-01 row). A contradiction beats a disagreement: the row with modified dates
// 2026-06-07 and 2026-06-01 reports only the clash with publication on 2026-06-10. Changing the
// order changes which text such a page gets, even if each rule still works by itself.
TEST_P(FreshnessRules, BuildsTheOneCheckTheFirstMatchingRuleGives) {
  const FreshnessCase& c = GetParam();
  // Compares the whole record, so wording, status and weight are all pinned. The future and
  // disagreement texts quote a date as it was written, such as 2026-06-17T08:00:00Z, while the
  // contradiction, stale and pass texts print the parsed day: Sun, 07 Jun 2026 comes out as
  // 2026-06-07.
  EXPECT_EQ(audit::checks::freshness_check(c.candidates, c.today), c.expected);
}

// Several rows sit in pairs around a limit. Against 2026-06-15, the 16th passes and the 17th is in
// the future. Modified dates may lie one day apart, not two. 2024-06-15 is 730 days back and
// passes, 2024-06-14 is 731 and stale. Between modified and published there is no slack: one day
// earlier already fails. Age is taken from the modified date, or from the published one if there
// is none, so a time element of 2026-06-01 does not rescue a page published 2020-01-01.
INSTANTIATE_TEST_SUITE_P(
    Table, FreshnessRules,
    testing::Values(
        FreshnessCase{"no_candidates",
                      {},
                      kToday,
                      freshness(Status::info, 0,
                                "No date signals (schema, article:* meta, <time>, Last-Modified). "
                                "Engines weigh freshness; say when the page was published and "
                                "last updated.")},
        FreshnessCase{"header_only",
                      {{"Last-Modified header", "Wed, 10 Jun 2026 08:00:00 GMT"}},
                      kToday,
                      freshness(Status::info, 0,
                                "Only the Last-Modified header dates the page (Wed, 10 Jun 2026 "
                                "08:00:00 GMT), and engines do not trust a server header alone. "
                                "Declare datePublished and dateModified in JSON-LD.")},
        FreshnessCase{"unparsable_meta_lists_only_the_meta_candidate",
                      {{"meta article:published_time", "last Tuesday"},
                       {"Last-Modified header", "Wed, 10 Jun 2026 08:00:00 GMT"}},
                      kToday,
                      freshness(Status::warn, 4,
                                "Dates are stated but not machine-readable (meta "
                                "article:published_time = last Tuesday) \u2014 use ISO 8601 "
                                "(YYYY-MM-DD).")},
        FreshnessCase{"every_unparsable_candidate_listed_in_order",
                      {{"schema datePublished", "June 2026"}, {"<time> element", ""}},
                      kToday,
                      freshness(Status::warn, 4,
                                "Dates are stated but not machine-readable (schema datePublished "
                                "= June 2026, <time> element = ) \u2014 use ISO 8601 "
                                "(YYYY-MM-DD).")},
        FreshnessCase{
            "tomorrow_is_within_the_slack",
            {{"schema datePublished", "2026-06-16"}},
            kToday,
            freshness(Status::pass, 4, "Dates agree across 1 source: published 2026-06-16.")},
        FreshnessCase{"day_after_tomorrow_is_in_the_future",
                      {{"schema datePublished", "2026-06-17T08:00:00Z"}},
                      kToday,
                      freshness(Status::warn, 4,
                                "schema datePublished is in the future (2026-06-17T08:00:00Z).")},
        FreshnessCase{"future_wins_over_a_contradiction",
                      {{"schema datePublished", "2026-06-10"},
                       {"schema dateModified", "2026-06-01"},
                       {"<time> element", "2027-01-01"}},
                      kToday,
                      freshness(Status::warn, 4, "<time> element is in the future (2027-01-01).")},
        FreshnessCase{
            "the_first_future_entry_is_named",
            {{"schema dateModified", "2030-01-01"}, {"meta article:modified_time", "2029-01-01"}},
            kToday,
            freshness(Status::warn, 4, "schema dateModified is in the future (2030-01-01).")},
        FreshnessCase{
            "modified_a_day_before_published",
            {{"schema datePublished", "2026-06-10"}, {"schema dateModified", "2026-06-09"}},
            kToday,
            freshness(Status::fail, 4,
                      "dateModified (2026-06-09) is before datePublished (2026-06-10) "
                      "\u2014 a contradiction engines notice.")},
        FreshnessCase{"contradiction_uses_latest_modified_and_earliest_published",
                      {{"schema datePublished", "2026-06-10"},
                       {"schema dateCreated", "2026-06-12"},
                       {"schema dateModified", "Sun, 07 Jun 2026 10:00:00 GMT"},
                       {"meta article:modified_time", "2026-06-01"}},
                      kToday,
                      freshness(Status::fail, 4,
                                "dateModified (2026-06-07) is before datePublished (2026-06-10) "
                                "\u2014 a contradiction engines notice.")},
        FreshnessCase{
            "modified_dates_one_day_apart_agree",
            {{"schema dateModified", "2026-06-10"},
             {"meta article:modified_time", "2026-06-11T09:00:00+02:00"}},
            kToday,
            freshness(Status::pass, 4, "Dates agree across 2 sources: last modified 2026-06-11.")},
        FreshnessCase{"modified_dates_two_days_apart_disagree",
                      {{"schema dateModified", "2026-06-10"},
                       {"meta article:modified_time", "2026-06-12T09:00:00Z"}},
                      kToday,
                      freshness(Status::warn, 4,
                                "Modified dates disagree: schema dateModified = 2026-06-10, meta "
                                "article:modified_time = 2026-06-12T09:00:00Z. One of them is "
                                "wrong, and engines cannot tell which.")},
        FreshnessCase{
            "modified_731_days_ago_is_stale",
            {{"schema dateModified", "2024-06-14"}},
            kToday,
            freshness(Status::warn, 4,
                      std::string("Last dated 2024-06-14 \u2014 about 2 years ago.") + kStaleTail)},
        FreshnessCase{
            "modified_730_days_ago_passes",
            {{"schema dateModified", "2024-06-15"}},
            kToday,
            freshness(Status::pass, 4, "Dates agree across 1 source: last modified 2024-06-15.")},
        FreshnessCase{
            "recent_modified_date_keeps_an_old_page_fresh",
            {{"schema datePublished", "2015-03-01"}, {"schema dateModified", "2026-05-01"}},
            kToday,
            freshness(Status::pass, 4,
                      "Dates agree across 2 sources: published 2015-03-01, last "
                      "modified 2026-05-01.")},
        FreshnessCase{
            "published_is_the_reference_without_modified",
            {{"<time> element", "2026-06-01"}, {"schema datePublished", "2020-01-01"}},
            kToday,
            freshness(Status::warn, 4,
                      std::string("Last dated 2020-01-01 \u2014 about 6 years ago.") + kStaleTail)},
        FreshnessCase{"time_element_only_lists_dated",
                      {{"<time> element", "2026-05-01"}},
                      kToday,
                      freshness(Status::pass, 4, "Dates agree across 1 source: dated 2026-05-01.")},
        FreshnessCase{
            "dated_is_the_latest_of_several_plain_entries",
            {{"schema uploadDate", "2026-04-01"}, {"<time> element", "2026-03-01"}},
            kToday,
            freshness(Status::pass, 4, "Dates agree across 2 sources: dated 2026-04-01.")},
        FreshnessCase{"count_includes_entries_neither_published_nor_modified",
                      {{"schema datePublished", "2026-01-02"},
                       {"schema uploadDate", "2026-02-01"},
                       {"<time> element", "2026-02-03"},
                       {"schema dateModified", "2026-03-04"}},
                      kToday,
                      freshness(Status::pass, 4,
                                "Dates agree across 4 sources: published 2026-01-02, last "
                                "modified 2026-03-04.")},
        FreshnessCase{
            "header_and_undated_texts_are_left_out_of_the_count",
            {{"schema datePublished", "soon"},
             {"meta article:published_time", "06 June 2026"},
             {"Last-Modified header", "Mon, 15 Jun 2026 08:00:00 GMT"}},
            kToday,
            freshness(Status::pass, 4, "Dates agree across 1 source: published 2026-06-06.")},
        FreshnessCase{
            "header_date_in_the_future_is_ignored",
            {{"schema datePublished", "2026-06-01"},
             {"Last-Modified header", "Fri, 01 Jan 2100 00:00:00 GMT"}},
            kToday,
            freshness(Status::pass, 4, "Dates agree across 1 source: published 2026-06-01.")},
        FreshnessCase{
            "clock_before_the_epoch_puts_every_date_in_the_future",
            {{"schema datePublished", "2024-01-01"}},
            0,
            freshness(Status::warn, 4, "schema datePublished is in the future (2024-01-01).")}),
    [](const testing::TestParamInfo<FreshnessCase>& info) { return std::string(info.param.name); });

// Pins how a clock reading becomes the day number that the freshness rules compare dates with:
// whole blocks of 86400 seconds since the epoch.
TEST(Days, TodayIsWholeDaysSinceTheEpochAndNeverNegative) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  EXPECT_EQ(audit::checks::today_day(system_clock::time_point(seconds(0))), 0);
  // The last second of day 0 still gives 0 and the next one gives 1, so the time of day is
  // dropped, not rounded.
  EXPECT_EQ(audit::checks::today_day(system_clock::time_point(seconds(86'399))), 0);
  EXPECT_EQ(audit::checks::today_day(system_clock::time_point(seconds(86'400))), 1);
  // Plain flooring would give -1 here and -10 for the next reading; both are raised to 0 instead.
  EXPECT_EQ(audit::checks::today_day(system_clock::time_point(seconds(-1))), 0);
  EXPECT_EQ(audit::checks::today_day(system_clock::time_point(seconds(-10 * 86'400))), 0);
  // 1704067200 / 86400 is exactly 19723, which is 2024-01-01; the extra hour must not move the
  // day.
  EXPECT_EQ(audit::checks::today_day(system_clock::time_point(seconds(1'704'067'200 + 3'600))),
            19'723);
}

// The last three rows get their day numbers from page::days_from_civil, so that function and
// format_day must use the same epoch and calendar. If they drifted apart, a date could be judged
// as one day and printed as another.
TEST(Days, FormatIsTheInverseOfTheDayNumber) {
  EXPECT_EQ(audit::checks::format_day(0), "1970-01-01");
  // Unlike today_day, formatting does not clamp: a negative number is a day before 1970.
  EXPECT_EQ(audit::checks::format_day(-1), "1969-12-31");
  EXPECT_EQ(audit::checks::format_day(19'723), "2024-01-01");
  // 2000-01-01 is day 10957, and 31 days of January plus 29 of February lead to 11017. A calendar
  // that treats every century year as a common year would be one day off here.
  EXPECT_EQ(audit::checks::format_day(11'017), "2000-03-01");
  EXPECT_EQ(audit::checks::format_day(page::days_from_civil(2024, 2, 29)), "2024-02-29");
  // Together with the next line this covers both ends of the four-digit years, where the text
  // keeps its YYYY-MM-DD form.
  EXPECT_EQ(audit::checks::format_day(page::days_from_civil(1000, 1, 1)), "1000-01-01");
  EXPECT_EQ(audit::checks::format_day(page::days_from_civil(9999, 12, 31)), "9999-12-31");
}

// ---- ai_access and ai_training ------------------------------------------------------------

constexpr const char* kFourCrawlers =
    "robots.txt lets OAI-SearchBot, ChatGPT-User, Claude-User and Perplexity-User fetch this "
    "page.";

// Expected ai_access check. Its weight is 10 for pass and fail, and 0 for the info result, where
// an unreadable robots.txt leaves nothing to judge.
records::Check access(records::Status status, std::int32_t weight, std::string detail) {
  return records::Check{records::CheckName("ai_access"),
                        "AI answer crawlers allowed",
                        status,
                        std::move(detail),
                        Category::geo,
                        weight};
}

// Expected ai_training note. It stays info with weight 0 however many crawlers it lists, so
// blocking them does not count against the page. The names arrive already joined with commas; as a
// std::string they also make the + with the literals around them valid.
records::Check training(std::string names) {
  return records::Check{records::CheckName("ai_training"), "AI training crawlers", Status::info,
               "robots.txt blocks " + names
                   + " \u2014 training crawlers only; this costs no visibility in AI answers "
                     "today.",
               Category::geo, 0};
}

// Detail of a failed ai_access check. Only answer crawlers belong in the names; blocked training
// crawlers go to training() instead. A file that blocks ClaudeBot and OAI-SearchBot therefore
// yields two checks, each with its own list.
std::string blocks_answers(std::string names) {
  return "robots.txt blocks " + names
         + " \u2014 these crawlers fetch pages to answer questions now, so the page cannot "
           "appear in those answers.";
}

// One robots.txt text set against one page address. The expected list starts with ai_access;
// ai_training follows only if a training crawler is blocked.
struct AccessCase {
  const char* name;
  // An empty string is not the same as none: it parses to a file without rules and passes with
  // weight 10, while none leads to info with weight 0.
  std::optional<std::string> robots_text;  // none: robots.txt could not be read
  // Full address, query included, since rules are matched as prefixes of path and query together.
  // Disallow: /blog/post?preview covers /blog/post?preview=1, while Disallow: /private/ leaves
  // /blog/post open.
  const char* page;
  std::vector<records::Check> expected;
};

class AccessRules : public testing::TestWithParam<AccessCase> {};

// Sends the text through the real parser instead of building rules by hand, so a row covers the
// reading of groups and the verdict together.
TEST_P(AccessRules, BuildsAccessAndTrainingChecks) {
  const AccessCase& c = GetParam();
  std::optional<web::site::RobotsTxt> file;
  if (c.robots_text) file = web::site::parse_robots_txt(*c.robots_text);
  const auto page = web::url::Url::parse(c.page);
  // ASSERT rather than EXPECT, because the address is dereferenced below and must exist by then.
  ASSERT_TRUE(page);
  // The list is compared as a whole, so an extra training note fails the row just as a missing one
  // does.
  EXPECT_EQ(audit::checks::ai_access_checks(file, *page), c.expected);
}

// Crawlers are named in the checker's own order, not in that of the file: blocking * lists five
// answer crawlers, then eight training crawlers in the second check. A blocked Google-Extended
// appears in neither list, yet the detail is the one for a file with rules, since the file does
// have one.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessRules,
    testing::Values(
        AccessCase{"unreadable_robots_gives_info_and_no_training_note",
                   std::nullopt,
                   "https://example.com/blog/post",
                   {access(Status::info, 0,
                           "robots.txt could not be read, so crawler access is unknown.")}},
        AccessCase{"empty_file_has_no_rules",
                   std::string(""),
                   "https://example.com/blog/post",
                   {access(Status::pass, 10,
                           "No robots.txt rules: every AI crawler may fetch this page.")}},
        AccessCase{"gptbot_only_is_a_training_note",
                   std::string("User-agent: GPTBot\nDisallow: /\n"),
                   "https://example.com/blog/post",
                   {access(Status::pass, 10, kFourCrawlers), training("GPTBot")}},
        AccessCase{"robots_only_tokens_are_skipped",
                   std::string("User-agent: Google-Extended\nDisallow: /\n"),
                   "https://example.com/blog/post",
                   {access(Status::pass, 10, kFourCrawlers)}},
        AccessCase{
            "answer_crawler_blocked_fails",
            std::string("User-agent: ClaudeBot\nDisallow: /\n\n"
                        "User-agent: OAI-SearchBot\nDisallow: /blog/\n"),
            "https://example.com/blog/post",
            {access(Status::fail, 10, blocks_answers("OAI-SearchBot")), training("ClaudeBot")}},
        AccessCase{"rules_for_another_path_allow_the_page",
                   std::string("User-agent: ChatGPT-User\nDisallow: /private/\n"),
                   "https://example.com/blog/post",
                   {access(Status::pass, 10, kFourCrawlers)}},
        AccessCase{"the_query_is_part_of_the_matched_path",
                   std::string("User-agent: ChatGPT-User\nDisallow: /blog/post?preview\n"),
                   "https://example.com/blog/post?preview=1",
                   {access(Status::fail, 10, blocks_answers("ChatGPT-User"))}},
        AccessCase{"blocking_everyone_lists_crawlers_in_table_order",
                   std::string("User-agent: *\nDisallow: /\n"),
                   "https://example.com/",
                   {access(Status::fail, 10,
                           blocks_answers("OAI-SearchBot, ChatGPT-User, Claude-SearchBot, "
                                          "Claude-User, Perplexity-User")),
                    training("GPTBot, ClaudeBot, Amazonbot, Meta-ExternalAgent, Bytespider, "
                             "CCBot, cohere-ai, Diffbot")}}),
    [](const testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// ---- ai_edge ------------------------------------------------------------------------------

constexpr const char* kPage = "https://example.com/page";

// Expected ai_edge check. Pass, warn and fail carry weight 8. Info carries 0, because those rows
// show nothing particular to crawlers: either the browser met the same error or the network
// failed.
records::Check edge(records::Status status, std::int32_t weight, std::string detail) {
  return records::Check{records::CheckName("ai_edge"),
                        "Reachable as an AI crawler",
                        status,
                        std::move(detail),
                        Category::geo,
                        weight};
}

// One fetch made under a crawler's name, set beside the ordinary fetch of the page.
struct EdgeCase {
  const char* name;
  // Address probed, crawler name, HTTP status and outcome. The row for a failed fetch has status
  // 0, as there was no answer to take one from.
  web::site::AiCrawlerView view;
  // HTTP status the browser fetch got. It separates blame from doubt: 403 to the crawler with 200
  // here is a fail, the same 403 with 403 here is only info.
  std::uint16_t page_status;
  records::Check expected;
};

class EdgeRules : public testing::TestWithParam<EdgeCase> {};

// Outcome and status work together. An ok outcome with status 500 fails when the browser got 200,
// and one with 404 on both sides gives info. A challenge is exempt from that comparison: it fails
// even at 403 against 403.
TEST_P(EdgeRules, TheOutcomeDecides) {
  const EdgeCase& c = GetParam();
  const auto page = web::url::Url::parse(kPage);
  ASSERT_TRUE(page);
  const auto check = audit::checks::ai_edge_check(c.view, *page, c.page_status);
  // The check is optional. Each row supplies a view, so an empty result is an error here and must
  // stop the test before the dereference.
  ASSERT_TRUE(check);
  EXPECT_EQ(*check, c.expected);
}

// 77 characters long, so the note cuts it after 60, within "to-the-page", and adds an ellipsis.
// The expected text uses substr, which counts bytes; that gives the same cut only because this
// address is plain ASCII.
const std::string kLongUrl =
    "https://example.com/an-old-address/that-now-redirects/to-the-page/and-goes-on";

// When the probed address differs from the page's, it is added to the text and equal statuses no
// longer excuse the result: 403 on /old beside 403 for the page stays a fail. For the length
// limit, 20 + 36 ASCII characters and four accented ones make 60 characters but 64 bytes; a cut
// after 60 bytes would keep only two of the four.
INSTANTIATE_TEST_SUITE_P(
    Table, EdgeRules,
    testing::Values(
        EdgeCase{"ok",
                 {kPage, "OAI-SearchBot", 200, AiFetchOutcome::ok},
                 200,
                 edge(Status::pass, 8, "Fetching as OAI-SearchBot returned HTTP 200.")},
        EdgeCase{"blocked_while_the_browser_got_200",
                 {kPage, "OAI-SearchBot", 403, AiFetchOutcome::blocked},
                 200,
                 edge(Status::fail, 8,
                      "Fetching as OAI-SearchBot returned HTTP 403 \u2014 the server or CDN "
                      "blocks AI crawlers regardless of robots.txt.")},
        EdgeCase{"blocked_like_everyone_else",
                 {kPage, "OAI-SearchBot", 403, AiFetchOutcome::blocked},
                 403,
                 edge(Status::info, 0,
                      "The page returned HTTP 403 to OAI-SearchBot as well as to a browser; the "
                      "fetch itself is the problem.")},
        EdgeCase{"challenged",
                 {kPage, "OAI-SearchBot", 403, AiFetchOutcome::challenged},
                 403,
                 edge(Status::fail, 8,
                      "Fetching as OAI-SearchBot hit a bot challenge (HTTP 403) \u2014 crawlers "
                      "cannot solve it, so they see nothing.")},
        EdgeCase{"limited",
                 {kPage, "OAI-SearchBot", 429, AiFetchOutcome::limited},
                 200,
                 edge(Status::warn, 8,
                      "Fetching as OAI-SearchBot returned HTTP 429 \u2014 rate-limited or "
                      "unavailable to crawlers.")},
        EdgeCase{"limited_like_everyone_else",
                 {kPage, "OAI-SearchBot", 503, AiFetchOutcome::limited},
                 503,
                 edge(Status::info, 0,
                      "The page returned HTTP 503 to OAI-SearchBot as well as to a browser; the "
                      "fetch itself is the problem.")},
        // An answer that blocks no crawler in particular but is an error still is no page.
        EdgeCase{"not_found_like_everyone_else",
                 {kPage, "OAI-SearchBot", 404, AiFetchOutcome::ok},
                 404,
                 edge(Status::info, 0,
                      "The page returned HTTP 404 to OAI-SearchBot as well as to a browser; the "
                      "fetch itself is the problem.")},
        EdgeCase{"server_error_while_the_browser_got_200",
                 {kPage, "OAI-SearchBot", 500, AiFetchOutcome::ok},
                 200,
                 edge(Status::fail, 8,
                      "Fetching as OAI-SearchBot returned HTTP 500 \u2014 AI crawlers get an "
                      "error instead of the page.")},
        EdgeCase{"network_failure",
                 {kPage, "OAI-SearchBot", 0, AiFetchOutcome::failed},
                 200,
                 edge(Status::info, 0,
                      "Could not fetch the page as OAI-SearchBot (network error); edge behaviour "
                      "unknown.")},
        EdgeCase{"other_address_adds_the_note",
                 {"http://example.com/page", "OAI-SearchBot", 200, AiFetchOutcome::ok},
                 200,
                 edge(Status::pass, 8,
                      "Fetching as OAI-SearchBot returned HTTP 200 (probed on "
                      "http://example.com/page).")},
        EdgeCase{"long_probed_address_is_shortened_to_60_characters",
                 {kLongUrl, "OAI-SearchBot", 200, AiFetchOutcome::ok},
                 200,
                 edge(Status::pass, 8,
                      "Fetching as OAI-SearchBot returned HTTP 200 (probed on "
                          + kLongUrl.substr(0, 60) + "\u2026).")},
        EdgeCase{"shortening_counts_characters_not_bytes",
                 {"https://example.com/" + std::string(36, 'a') + "\u00e9\u00e9\u00e9\u00e9xyz",
                  "OAI-SearchBot", 200, AiFetchOutcome::ok},
                 200,
                 edge(Status::pass, 8,
                      "Fetching as OAI-SearchBot returned HTTP 200 (probed on https://example.com/"
                          + std::string(36, 'a') + "\u00e9\u00e9\u00e9\u00e9\u2026).")},
        EdgeCase{"equal_status_on_another_address_is_still_the_edge",
                 {"https://example.com/old", "OAI-SearchBot", 403, AiFetchOutcome::blocked},
                 403,
                 edge(Status::fail, 8,
                      "Fetching as OAI-SearchBot returned HTTP 403 (probed on "
                      "https://example.com/old) \u2014 the server or CDN blocks AI crawlers "
                      "regardless of robots.txt.")}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// A plain test may share this name because the table's tests run as Table/EdgeRules. With no view
// there was no probe, so no check is built at all, whereas a probe that failed on the network
// still gives an info check.
TEST(EdgeRules, NoViewBuildsNoCheck) {
  const auto page = web::url::Url::parse(kPage);
  ASSERT_TRUE(page);
  EXPECT_FALSE(audit::checks::ai_edge_check(std::nullopt, *page, 200));
}

// Calls the function that joins the three groups of checks. Only ids are compared, so this guards
// presence and order and leaves the wording to the tables above.
TEST(Appending, TheFourChecksFollowEachOtherInOrder) {
  const auto page = web::url::Url::parse(kPage);
  ASSERT_TRUE(page);
  web::site::SiteFiles files;
  // Blocks one training crawler so that ai_training is built too; without such a rule the list
  // would be one entry shorter.
  files.robots = web::site::parse_robots_txt("User-agent: CCBot\nDisallow: /\n");
  files.ai_view = web::site::AiCrawlerView{kPage, "OAI-SearchBot", 200, AiFetchOutcome::ok};
  const std::vector<DateCandidate> candidates = {{"schema dateModified", "2026-06-01"}};

  // Starts with an unrelated entry to show that the function appends: it must still be first
  // afterwards.
  std::vector<records::Check> checks = {
      records::Check{records::CheckName("entity"), "", {}, "", Category::geo, 0}};
  audit::checks::append_freshness_and_access(checks, candidates, kToday, files, *page, 200);
  EXPECT_EQ(ids(checks), (std::vector<std::string>{"entity", "freshness", "ai_access",
                                                   "ai_training", "ai_edge"}));

  // With neither robots.txt nor a view, ai_training and ai_edge drop out, while ai_access stays
  // and reports that access is unknown.
  files.robots.reset();
  files.ai_view.reset();
  // Needed because the call appends; the five entries from before would otherwise precede the two
  // new ones.
  checks.clear();
  audit::checks::append_freshness_and_access(checks, candidates, kToday, files, *page, 200);
  EXPECT_EQ(ids(checks), (std::vector<std::string>{"freshness", "ai_access"}));
}

}  // namespace
