// The rules a monitor run judges by, as tables: the red lines between two watch states, the
// score moves, the due test and the stored form of the watch state.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/watch.hpp"

namespace tavro_mox::monitoring {
namespace {

using records::AlertKind;

using records::Seen;
using records::Status;
using records::WatchState;

// Builds a watch state for the tables below. The defaults, no canonical and zero words, keep the
// canonical and word-count rules silent, so a case that names only checks tests only the check
// rules. The checks sit in a std::map, so the order in which a case lists them has no effect.
WatchState state(std::map<std::string, Seen> checks, std::string canonical = {},
                 std::int32_t words = 0) {
  return WatchState{std::move(checks), std::move(canonical), words};
}

// The detail matters only where an alert quotes it; the other cases leave the placeholder "d".
Seen seen(Status status, std::string detail = "d") {
  return Seen{status, std::move(detail)};
}

// One comparison of two watch states. `expected` is ordered, as the alerts come out in the order
// of the rules.
struct RedLineCase {
  const char* name;
  WatchState previous;
  WatchState current;
  std::vector<PendingAlert> expected;
};

TEST(MonitorRules, RedLinesFireOnChangesNotStates) {
  // Ends each content_drop message, so it is kept in one place for the three cases that expect it.
  const std::string words_note =
      " A new template, a menu in front of <main>, or content behind JavaScript can do this.";
  // A check alerts when both states hold it and it turns to fail from something else; one that is
  // new or gone has nothing to compare with. Canonicals are compared without outer blanks and
  // trailing slashes, and a first one is no change. The text rule needs at least 150 words before
  // and less than 65 % of them after: 1000 to 650 is silent, 649 fires. The share is rounded up:
  // 53 of 150 words lost is 35.3 %, shown as 36.
  const RedLineCase cases[] = {
      {"ai_access warn to fail",
       state({{"ai_access", seen(Status::warn)}}),
       state({{"ai_access", seen(Status::fail, "GPTBot is blocked.")}}),
       {{AlertKind::ai_blocked, "AI answer crawlers are blocked now. GPTBot is blocked."}}},
      {"ai_access fail to fail",
       state({{"ai_access", seen(Status::fail)}}),
       state({{"ai_access", seen(Status::fail)}}),
       {}},
      {"ai_access new in the report", state({}), state({{"ai_access", seen(Status::fail)}}), {}},
      {"ai_access gone from the report", state({{"ai_access", seen(Status::pass)}}), state({}), {}},
      {"both AI checks, in rule order",
       state({{"ai_access", seen(Status::pass)}, {"ai_edge", seen(Status::pass)}}),
       state({{"ai_edge", seen(Status::fail, "edge")}, {"ai_access", seen(Status::fail, "rob")}}),
       {{AlertKind::ai_blocked, "AI answer crawlers are blocked now. rob"},
        {AlertKind::ai_blocked, "AI answer crawlers are blocked now. edge"}}},
      {"noindex",
       state({{"robots_meta", seen(Status::pass)}}),
       state({{"robots_meta", seen(Status::fail, "Page is set to noindex.")}}),
       {{AlertKind::noindex, "The page is no longer indexable. Page is set to noindex."}}},
      {"nosnippet from info",
       state({{"snippet", seen(Status::info)}}),
       state({{"snippet", seen(Status::fail, "nosnippet")}}),
       {{AlertKind::nosnippet, "Engines may no longer quote the page. nosnippet"}}},
      {"canonical moved",
       state({}, "https://a.test/x"),
       state({}, "https://a.test/y"),
       {{AlertKind::canonical_changed,
         "The canonical moved: https://a.test/x \u2192 https://a.test/y"}}},
      {"canonical gone",
       state({}, "https://a.test/x"),
       state({}, ""),
       {{AlertKind::canonical_changed,
         "The canonical link was removed (it pointed to https://a.test/x)."}}},
      {"canonical trailing slashes and blanks",
       state({}, "https://a.test/x"),
       state({}, " https://a.test/x// "),
       {}},
      {"canonical new", state({}, ""), state({}, "https://a.test/x"), {}},
      {"words 150 to 97",
       state({}, "", 150),
       state({}, "", 97),
       {{AlertKind::content_drop,
         "The main text fell from 150 to 97 words (36 % gone)." + words_note}}},
      {"words 1000 to 650", state({}, "", 1000), state({}, "", 650), {}},
      {"words 1000 to 649",
       state({}, "", 1000),
       state({}, "", 649),
       {{AlertKind::content_drop,
         "The main text fell from 1000 to 649 words (36 % gone)." + words_note}}},
      {"words 149 to 0", state({}, "", 149), state({}, "", 0), {}},
      {"everything at once, in rule order",
       state({{"ai_access", seen(Status::pass)}, {"snippet", seen(Status::pass)}}, "https://a/",
             400),
       state({{"ai_access", seen(Status::fail, "a")}, {"snippet", seen(Status::fail, "s")}},
             "https://b/", 10),
       {{AlertKind::ai_blocked, "AI answer crawlers are blocked now. a"},
        {AlertKind::nosnippet, "Engines may no longer quote the page. s"},
        {AlertKind::canonical_changed, "The canonical moved: https://a/ \u2192 https://b/"},
        {AlertKind::content_drop,
         "The main text fell from 400 to 10 words (98 % gone)." + words_note}}},
  };
  for (const RedLineCase& c : cases) {
    // Compares the full lists, so an extra alert or a wrong order fails the case just as a missing
    // one does.
    EXPECT_EQ(red_line_alerts(c.previous, c.current), c.expected) << c.name;
  }
}

TEST(MonitorRules, ScoreMovesOfFivePointsOrMore) {
  struct Case {
    std::int64_t last;
    std::int64_t score;
    std::optional<PendingAlert> expected;
  };
  // Four points either way are silent, five are reported. A last score of 0 is a real score and is
  // compared, so 0 to 5 is an improvement, whereas -1 means there is nothing to compare with.
  const Case cases[] = {
      {80, 75, PendingAlert{AlertKind::regression, "Score dropped 80 \u2192 75"}},
      {80, 76, std::nullopt},
      {80, 84, std::nullopt},
      {80, 85, PendingAlert{AlertKind::improved, "Score improved 80 \u2192 85"}},
      {0, 5,
       PendingAlert{AlertKind::improved, "Score improved 0 \u2192 5"}},  // after a failed fetch
      {-1, 90, std::nullopt},                                            // the first run
  };
  for (const Case& c : cases) {
    EXPECT_EQ(score_alert(c.last, c.score), c.expected) << c.last << " -> " << c.score;
  }
}

TEST(MonitorRules, AMonitorIsDueOnceItsIntervalHasPassed) {
  const std::int64_t now = 10'000'000;
  struct Case {
    std::int64_t interval_hours;
    std::int64_t last_run_at;
    bool due;
  };
  // 24 hours are 86400 seconds: one second less is not due, the exact interval is. The last two
  // rows would overflow 64 bits, the first when hours are turned into seconds, the second when the
  // smallest integer is subtracted from `now`. Such a row has to come out as not due instead of
  // wrapping round to a random answer.
  const Case cases[] = {{24, now - 86399, false},
                        {24, now - 86400, true},
                        {24, 0, true},
                        {1, now, false},
                        // Values no interval arithmetic holds are never due.
                        {std::numeric_limits<std::int64_t>::max(), 0, false},
                        {24, std::numeric_limits<std::int64_t>::min(), false}};
  for (const Case& c : cases) {
    records::Monitor m;
    m.interval_hours = c.interval_hours;
    m.last_run_at = c.last_run_at;
    EXPECT_EQ(is_due(m, now), c.due) << c.interval_hours << " " << c.last_run_at;
  }
}

TEST(MonitorRules, TheWatchStateIsStoredAsCompactJsonAndReadLeniently) {
  const WatchState full = state(
      {{"snippet", seen(Status::pass, "ok")}, {"ai_access", seen(Status::fail, "say \"no\"")}},
      "https://a.test/", 321);
  // The top-level keys have a fixed order, checks, canonical, words, while the checks are sorted
  // by name: `snippet` is given first above but written second.
  EXPECT_EQ(state_to_json(full),
            R"({"checks":{"ai_access":{"status":"fail","detail":"say \"no\""},)"
            R"("snippet":{"status":"pass","detail":"ok"}},"canonical":"https://a.test/",)"
            R"("words":321})");
  EXPECT_EQ(state_from_json(state_to_json(full)), full);

  struct Case {
    const char* text;
    std::optional<WatchState> expected;
  };
  // Lenient about what is absent, strict about what is broken. `{}` is a valid state with
  // defaults, unlike an empty text, which is no state at all. Unknown keys are skipped, and an
  // array is read by position, with words left at 0 when it ends early. A repeated key, a check
  // without its detail, or text after the closing brace rejects the whole state; blanks at the end
  // do not.
  const Case cases[] = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{}", state({})},
      {R"({"words":5,"extra":[1,2]})", state({}, "", 5)},
      {R"([{"robots_meta":{"status":"warn","detail":"x"}},"c"])",
       state({{"robots_meta", seen(Status::warn, "x")}}, "c")},
      {R"({"words":1,"words":2})", std::nullopt},
      {R"({"checks":{"snippet":{"status":"pass"}}})", std::nullopt},
      {R"({"words":1} x)", std::nullopt},
      {"{\"words\":1}  \n", state({}, "", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(state_from_json(c.text), c.expected) << c.text;
}

TEST(MonitorRules, TheWatchStateKeepsTheFourWatchedChecksTheLaterWinning) {
  records::PageReport report;
  report.canonical = "https://a.test/c";
  report.reader.words = 42;
  // Fills only the three fields the watch state is built from.
  const auto check = [](const char* id, Status status, const char* detail) {
    records::Check c;
    c.id = records::CheckName(std::string_view(id));
    c.status = status;
    c.detail = detail;
    return c;
  };
  // `title` fails but is not watched, so it has to vanish. `snippet` appears twice and the second
  // entry has to win. The watched checks missing from the report get no entry, which
  // red_line_alerts treats as nothing to compare.
  report.checks = {check("title", Status::fail, "t"), check("snippet", Status::pass, "first"),
                   check("ai_edge", Status::warn, "e"), check("snippet", Status::fail, "later")};
  EXPECT_EQ(watch_state(report),
            state({{"ai_edge", seen(Status::warn, "e")}, {"snippet", seen(Status::fail, "later")}},
                  "https://a.test/c", 42));
}

TEST(MonitorRules, AFailedFetchIsAnErrorOrAStatusOf400AndUp) {
  records::PageReport report;
  // 399 and 404 lie on either side of the limit: a status from 400 up is a failed fetch even with
  // no error text.
  report.status_code = 399;
  EXPECT_FALSE(failed_fetch(report));
  report.status_code = 404;
  EXPECT_TRUE(failed_fetch(report));
  EXPECT_EQ(failure_reason(report), "HTTP 404");
  // The error text now takes precedence over the status, which is still 404.
  report.error = "connection refused";
  EXPECT_EQ(failure_reason(report), "connection refused");
  // The error set above is still there, so a status of 0, below the limit of 400, counts as failed
  // because of that text.
  report.status_code = 0;
  EXPECT_TRUE(failed_fetch(report));
}

}  // namespace
}  // namespace tavro_mox::monitoring
