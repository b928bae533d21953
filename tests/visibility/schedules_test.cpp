// Probe schedules and the due-probe runner on the real SQLite file: the schedule commands as the
// page calls them, the runner's selection, claim and backoff on a clock the suite sets, two
// runners on two connections racing for the same schedules, and the runner wired into
// `tick_monitors` and the background pass, which read the settings once for every runner.

#include "visibility/schedules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/providers.hpp"
#include "probe_fixture.hpp"
#include "records/monitors.hpp"
#include "scheduled/pass.hpp"
#include "tavro/rt/join_set.hpp"
#include "visibility/due.hpp"
#include "visibility/probe.hpp"

namespace tavro_mox::visibility {
namespace {

using records::ProbeSchedule;
using Texts = std::vector<std::string>;

// The arguments of `create_probe_schedule`.
tavro::Bytes create_args(std::int64_t project, std::string_view url, std::string_view query,
                         const Texts& engines, std::int64_t interval) {
  // The command takes its arguments by position as one MessagePack array, so the writes must stay
  // in this order and the header must match their number. The engines are a nested array and count
  // as one of the five.
  tavro::Bytes out;
  tavro::codec::msgpack::Writer w(out);
  w.write_array_header(5);
  w.write_int(project);
  w.write_str(url);
  w.write_str(query);
  w.write_array_header(static_cast<std::uint32_t>(engines.size()));
  for (const auto& e : engines) w.write_str(e);
  w.write_int(interval);
  return out;
}

class Schedules : public ProbeTest {
 protected:
  // Returns the message of a command that is expected to fail. An unexpected success throws, since
  // there would be no error to read.
  std::string failure(std::string_view command, tavro::Bytes arguments) {
    auto got = call(command, std::move(arguments));
    if (got) throw std::runtime_error(std::string(command) + " succeeded");
    return std::string(got.error().display());
  }

  // Creates a schedule through the command rather than by SQL, so trimming, engine names and
  // interval limits apply to it. An empty engine list means the run asks the four engines.
  ProbeSchedule create(std::int64_t project, const Texts& engines = {}, std::int64_t interval = 24,
                       const std::string& query = "What does Acme cost?") {
    return answer<ProbeSchedule>("create_probe_schedule",
                                 create_args(project, page(), query, engines, interval));
  }

  // Reads the first column of the first row and throws when there is none, so a query that matches
  // nothing cannot pass for an empty value.
  std::string cell(const std::string& sql) {
    const auto got = rows(sql);
    if (got.empty() || got.front().empty()) throw std::runtime_error("no row: " + sql);
    return got.front().front();
  }
};

TEST_F(Schedules, CreateTrimsNormalisesTheEnginesAndClampsTheInterval) {
  // A URL made of blanks is empty once trimmed, and a missing question gives the same message. The
  // count below shows that a refused call stores no row.
  for (const auto& [url, query] : {std::pair{" \t ", "q"}, {"https://a.test/", ""}}) {
    EXPECT_EQ(failure("create_probe_schedule", create_args(1, url, query, {}, 24)),
              "A page URL and a question are required.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM probe_schedules"), 0);

  // "OpenAI" is stored as `chatgpt`, "bing" is dropped, and " Gemini" is trimmed and put in lower
  // case. Repeats stay, so `chatgpt` appears twice. The question's leading no-break space is
  // trimmed like an ordinary one.
  const auto made = answer<ProbeSchedule>(
      "create_probe_schedule",
      create_args(3, "  https://acme.test/pricing ", "\u00a0What does Acme cost? ",
                  {"OpenAI", "bing", " Gemini", "chatgpt"}, 48));
  EXPECT_EQ(made.project_id, 3);
  EXPECT_EQ(made.url, "https://acme.test/pricing");
  EXPECT_EQ(made.query, "What does Acme cost?");
  EXPECT_EQ(made.engines, (Texts{"chatgpt", "gemini", "chatgpt"}));
  EXPECT_EQ(made.interval_hours, 48);
  EXPECT_TRUE(made.enabled);
  EXPECT_EQ(made.last_run_at, 0);
  EXPECT_EQ(made.failures, 0);
  EXPECT_EQ(made.created_at, cell("SELECT created_at FROM probe_schedules"));
  EXPECT_EQ(cell("SELECT engines FROM probe_schedules"), R"(["chatgpt","gemini","chatgpt"])");

  struct Case {
    Texts engines;
    std::int64_t asked;
    std::int64_t stored;
  };
  // The interval is held between 1 and 8760 hours: 0 and -5 become 1, and 100000 becomes 8760. A
  // list of unknown engines alone ends up empty, the same as naming none. Both the returned
  // schedule and the stored row are checked.
  for (const Case& c : {Case{{"bing", "yandex"}, 0, 1},
                        {{}, -5, 1},
                        {{}, 1, 1},
                        {{}, 8760, 8760},
                        {{}, 100000, 8760}}) {
    const auto schedule = create(1, c.engines, c.asked);
    EXPECT_EQ(schedule.interval_hours, c.stored) << c.asked;
    EXPECT_TRUE(schedule.engines.empty());
    const auto stored = rows("SELECT engines, interval_hours FROM probe_schedules WHERE id = "
                             + std::to_string(schedule.id));
    EXPECT_EQ(stored.at(0), (Texts{"[]", std::to_string(c.stored)})) << c.asked;
  }
}

TEST_F(Schedules, ListsAProjectNewestFirstAndReadsDamagedRows) {
  const auto a = create(1);
  const auto none = create(0);
  const auto b = create(1);
  // These edits go around the command to plant values it would not write. An engine list with text
  // after the JSON, or with numbers in it, reads as an empty list instead of failing the listing,
  // and an `enabled` of 2 reads as true.
  exec("UPDATE probe_schedules SET engines = '[\"chatgpt\"] trailing', enabled = 2 WHERE id = "
       + std::to_string(a.id));
  exec("UPDATE probe_schedules SET engines = '[1, 2]' WHERE id = " + std::to_string(b.id));

  const auto listed = answer<std::vector<ProbeSchedule>>("list_probe_schedules", args(1));
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].id, b.id);
  EXPECT_TRUE(listed[0].engines.empty());
  EXPECT_EQ(listed[1].id, a.id);
  EXPECT_TRUE(listed[1].engines.empty());
  EXPECT_TRUE(listed[1].enabled);
  // Project 0 stands for no project: it lists the schedule created without one and not those of
  // project 1.
  const auto unowned = answer<std::vector<ProbeSchedule>>("list_probe_schedules", args(0));
  ASSERT_EQ(unowned.size(), 1U);
  EXPECT_EQ(unowned[0], none);

  // Toggling writes a plain 0 or 1, which also replaces the 2 planted above.
  ASSERT_TRUE(call("toggle_probe_schedule", args(a.id, false)));
  EXPECT_EQ(count("SELECT enabled FROM probe_schedules WHERE id = " + std::to_string(a.id)), 0);
  ASSERT_TRUE(call("toggle_probe_schedule", args(a.id, true)));
  EXPECT_EQ(count("SELECT enabled FROM probe_schedules WHERE id = " + std::to_string(a.id)), 1);
  ASSERT_TRUE(call("delete_probe_schedule", args(b.id)));
  EXPECT_EQ(answer<std::vector<ProbeSchedule>>("list_probe_schedules", args(1)).size(), 1U);
  // An id that matches no row is not an error for either command. Both answer 0xc0, the
  // MessagePack nil, and toggle needs the extra flag among its arguments.
  for (const char* command : {"toggle_probe_schedule", "delete_probe_schedule"}) {
    auto got = std::string_view(command) == "delete_probe_schedule"
                   ? call(command, args(999))
                   : call(command, args(999, true));
    ASSERT_TRUE(got) << command;
    EXPECT_EQ(*got, tavro::Bytes{0xc0}) << command;
  }
}

TEST(DueSelection, OldestFirstAtMostFourEnabledAndElapsedOnly) {
  const auto schedule = [](std::int64_t id, std::int64_t last, std::int64_t hours = 1,
                           bool enabled = true) {
    ProbeSchedule s;
    s.id = id;
    s.last_run_at = last;
    s.interval_hours = hours;
    s.enabled = enabled;
    return s;
  };
  // Times are in seconds and intervals in hours. With an interval of 3600 seconds and last runs of
  // 500 or less, the five schedules are all due at 100,000, so the limit of four decides and the
  // one that ran latest, id 1, waits.
  const std::int64_t now = 100'000;
  std::vector<ProbeSchedule> five = {schedule(1, 500), schedule(2, 100), schedule(3, 400),
                                     schedule(4, 200), schedule(5, 300)};
  std::vector<std::int64_t> ran;
  for (const auto& s : due_schedules(five, now)) ran.push_back(s.id);
  EXPECT_EQ(ran, (std::vector<std::int64_t>{2, 4, 5, 3}));

  struct Case {
    ProbeSchedule schedule;
    bool due;
  };
  // The limit itself counts as elapsed: 3599 seconds is too early for an hour, 3600 is enough.
  // Intervals of 0 and -3 are due even when the last run is now or 50 seconds ahead. For the
  // smallest 64-bit value, `now` minus the last run does not fit in 64 bits, and the schedule is
  // not due.
  for (const Case& c : {Case{schedule(1, 0, 24), true},
                        {schedule(2, now - 3599, 1), false},
                        {schedule(3, now - 3600, 1), true},
                        {schedule(4, now, 0), true},
                        {schedule(5, now + 50, -3), true},
                        {schedule(6, 0, 1, false), false},
                        {schedule(7, INT64_MIN, 1), false}}) {
    EXPECT_EQ(schedule_due(c.schedule, now), c.due) << c.schedule.id;
  }
  // Equal waiting keeps the order read.
  ran.clear();
  for (const auto& s : due_schedules({schedule(9, 7), schedule(8, 7)}, now)) ran.push_back(s.id);
  EXPECT_EQ(ran, (std::vector<std::int64_t>{9, 8}));
}

// The selection's statement on stored rows: one row at a time, it finds due exactly the rows
// `schedule_due` finds due (the limits of 64-bit arithmetic included) of no project or of one
// that exists; over several, the longest waiting first, equal ones by id, at most four.
TEST_F(Schedules, TheDueSelectionChoosesInTheStatementAsTheRunnerWould) {
  const std::int64_t now = 100'000;
  exec("INSERT INTO projects (id, name, site_url) VALUES (1, 'Acme', 'https://acme.test/')");
  // Writes the row by SQL because the create command would clamp intervals such as 0 or -3. The
  // lambda returns nothing, as `ASSERT_TRUE` requires, so a failed insert leaves the lambda but
  // not the test.
  const auto store = [this](std::int64_t id, std::int64_t last, std::int64_t hours,
                            std::int64_t enabled = 1, std::int64_t project = 0) {
    tavro_db::Params params{id, project, last, hours, enabled};
    ASSERT_TRUE(run(db->pool().execute(
        "INSERT INTO probe_schedules (id, project_id, url, query, last_run_at, interval_hours, "
        "enabled) VALUES (?, ?, 'https://acme.test/p', 'q', ?, ?, ?)",
        std::move(params))));
  };
  const auto selected = [&](std::int64_t at) {
    std::vector<std::int64_t> ids;
    for (const auto& s : run(select_due_probes(*db, at))) ids.push_back(s.id);
    return ids;
  };
  struct Case {
    std::int64_t last;
    std::int64_t hours;
    std::int64_t enabled;
    std::int64_t project;
    bool due;
  };
  // INT64_MAX / 3600 is the largest interval whose length in seconds still fits in 64 bits, and
  // one hour more overflows. Neither may come out as due. The smallest last run is not due at one
  // hour but is at 0, and the statement and the function have to agree on both.
  for (const Case& c : {Case{0, 24, 1, 0, true},
                        {now - 3599, 1, 1, 0, false},
                        {now - 3600, 1, 1, 1, true},
                        {now, 0, 1, 0, true},
                        {now + 50, -3, 1, 0, true},
                        {0, 1, 0, 0, false},
                        {0, 1, 2, 0, false},  // only 1 counts as enabled here
                        {0, 1, 1, 7, false},  // its project is gone
                        {INT64_MIN, 1, 1, 0, false},
                        {INT64_MIN, 0, 1, 0, true},
                        {0, INT64_MAX / 3600, 1, 0, false},
                        {0, INT64_MAX / 3600 + 1, 1, 0, false},
                        {INT64_MAX, 1, 1, 0, false}}) {
    SCOPED_TRACE(::testing::Message() << "last_run_at " << c.last << ", interval " << c.hours
                                      << ", enabled " << c.enabled << ", project " << c.project);
    // Emptying the table leaves each case alone in it and lets id 1 be used again.
    exec("DELETE FROM probe_schedules");
    store(1, c.last, c.hours, c.enabled, c.project);
    EXPECT_EQ(selected(now), c.due ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
    ProbeSchedule typed;
    typed.last_run_at = c.last;
    typed.interval_hours = c.hours;
    typed.enabled = c.enabled == 1;
    // Project 7 is left out of this comparison: its row is refused because the project is missing,
    // while by time and flag alone `schedule_due` would call it due.
    if (c.project != 7) EXPECT_EQ(schedule_due(typed, now), c.due);
  }

  exec("DELETE FROM probe_schedules");
  // Six rows are due, since even the last has waited 10,000 seconds against an hour. Four are
  // taken, so ids 1 and 6, the latest to run, stay behind.
  for (const auto& [id, last] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1, 500}, {2, 100}, {3, 400}, {4, 200}, {5, 300}, {6, 90'000}}) {
    store(id, last, 1);
  }
  EXPECT_EQ(selected(now), (std::vector<std::int64_t>{2, 4, 5, 3}));
  exec("DELETE FROM probe_schedules");
  // Stored as 9 then 8 with the same last run, they come back as 8 then 9, because the statement
  // breaks ties by id. `due_schedules` instead keeps the order it was given.
  store(9, 7, 1);
  store(8, 7, 1);
  EXPECT_EQ(selected(now), (std::vector<std::int64_t>{8, 9}));
}

TEST(DueDetail, CountsEnginesCitedAndFailed) {
  const auto result = [](bool cited, std::string error = {}) {
    records::CitationResult r;
    r.cited = cited;
    r.error = std::move(error);
    return r;
  };
  struct Case {
    std::vector<records::CitationResult> results;
    std::string_view detail;
  };
  // A result with an error text counts as failed and still counts among the engines. "engine" is
  // singular for exactly one, and the failed part is left out when it would be zero.
  for (const Case& c :
       {Case{{result(false)}, "1 engine, 0 cited"},
        {{result(true), result(false), result(false, "x")}, "3 engines, 1 cited, 1 failed"},
        {{}, "0 engines, 0 cited"}}) {
    EXPECT_EQ(run_detail(c.results), c.detail);
  }
}

// The runner on a clock the suite moves.
class DueRunner : public Schedules {
 protected:
  // Runs one pass and returns its alerts. The settings are read anew each time, so keys saved
  // between two passes take effect, and the clock reads `now` when called, so a test moves time by
  // changing the member. Lines from the runner pile up in `said` across passes.
  std::vector<records::Alert> pass() {
    ProbeSettings settings = run(services().settings());
    return run(run_due_probes(
        services(), std::move(settings),
        PassClock{[this] { return now; }, [this](std::string_view line) { said += line; }}));
  }

  std::int64_t probe_runs() { return count("SELECT COUNT(*) FROM run_log WHERE kind = 'probe'"); }

  Texts schedule_row(std::int64_t id) {
    return rows("SELECT last_run_at, failures FROM probe_schedules WHERE id = "
                + std::to_string(id))
        .at(0);
  }

  // The tests index into this row, so the column order matters: 0 is the status, 1 the error, 2
  // the detail and 3 the next attempt.
  Texts newest_run() {
    return rows(
               "SELECT status, error, detail, next_attempt_at, job_id, label, project_id FROM "
               "run_log WHERE kind = 'probe' ORDER BY id DESC LIMIT 1")
        .at(0);
  }

  // Makes each of the four engines cite the page, so a run over them stores four citations.
  void cite_everywhere() {
    for (const char* engine : {"chatgpt", "claude", "perplexity", "gemini"}) {
      engines.answer(engine, {.text = "Acme costs 9 euros.", .cited = {page()}});
    }
  }

  // The background pass with the application's runners, the engines at the stand-ins.
  scheduled::TickServices tick_services() {
    return {.db = *db,
            .migrations_pending = []() -> tavro::rt::Task<std::expected<bool, std::string>> {
              co_return false;
            },
            .runners = app::pass_runners(*db, {engines.base(), engines.base()}),
            .store_time = [this](std::int64_t at) { return app::store_tick_time(*db, at); },
            .notify = [](std::string, std::string) {},
            .say = [](std::string_view) {}};
  }

  // Well above a day in seconds, so a new schedule, whose last run is 0, is due on the first pass.
  std::int64_t now = 1'000'000;
  std::string said;
};

// No key is saved at first, so each run fails the same way. A retry is arranged by moving
// `last_run_at` back, not by a separate due time: the first failure at 1,000,000 stores 1,000,000
// - 86,400 + 900 = 914,500, and the ordinary daily rule finds it due at 1,000,900.
TEST_F(DueRunner, FailedRunsRetryAfter900_1800_3600ThenTheInterval) {
  exec("INSERT INTO projects (id, name, site_url) VALUES (1, 'Acme', 'https://acme.test/')");
  const auto s = create(1);
  const std::string no_key(kNoEngine);

  struct Step {
    std::int64_t wait;  // seconds after the previous failure
    std::int64_t failures;
    std::int64_t next;  // seconds after this failure
    std::string_view suffix;
  };
  for (const Step& step : {Step{0, 1, 900, "retrying with backoff"},
                           {900, 2, 1800, "retrying with backoff"},
                           {1800, 3, 3600, "retrying with backoff"},
                           {3600, 4, 86400,
                            "early retries spent; next attempt at the normal "
                            "interval"},
                           {86400, 5, 86400,
                            "early retries spent; next attempt at the normal "
                            "interval"}}) {
    const std::int64_t runs = probe_runs();
    // Stops one second short of the wait first, where nothing may run, then adds the last second.
    // That pins the wait exactly and not merely as a lower bound.
    if (step.wait > 0) {
      now += step.wait - 1;
      EXPECT_TRUE(pass().empty());
      EXPECT_EQ(probe_runs(), runs) << "ran early, " << step.failures;
      now += 1;
    }
    EXPECT_TRUE(pass().empty());
    ASSERT_EQ(probe_runs(), runs + 1) << step.failures;
    // From the fourth failure on, the wait equals the interval, so the two cancel out and the
    // stored last run is the true time. The failure count keeps rising all the same.
    EXPECT_EQ(schedule_row(s.id),
              (Texts{std::to_string(now - 86400 + step.next), std::to_string(step.failures)}));
    EXPECT_EQ(newest_run(), (Texts{"failed", no_key + " \u2014 " + std::string(step.suffix), "",
                                   std::to_string(now + step.next), std::to_string(s.id),
                                   page() + " \u2014 What does Acme cost?", "1"}));
  }
  EXPECT_EQ(said.substr(0, said.find('\n') + 1),
            "tavro-mox: scheduled probe " + std::to_string(s.id) + " failed: " + no_key + "\n");

  // A success resets the count: the next failure starts again at 900 s.
  save_keys(false);
  cite_everywhere();
  now += 86400;
  EXPECT_TRUE(pass().empty());  // the first successful probe of the page raises nothing
  EXPECT_EQ(newest_run(),
            (Texts{"ok", "", "4 engines, 4 cited", std::to_string(now + 86400),
                   std::to_string(s.id), page() + " \u2014 What does Acme cost?", "1"}));
  EXPECT_EQ(schedule_row(s.id), (Texts{std::to_string(now), "0"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 4);

  // A lost citation comes back to the caller as the pass's alerts.
  for (const char* engine : {"chatgpt", "claude", "perplexity"}) {
    // Three engines fail and Gemini answers without the page it cited the day before. The pass
    // returns one alert, so engines that failed do not raise lost citations of their own here.
    engines.reply(engine, testing::vendor_error(500, "down"));
  }
  engines.answer("gemini", {.text = "Rival is best.", .cited = {"https://rival.test/"}});
  now += 86400;
  const auto alerts = pass();
  ASSERT_EQ(alerts.size(), 1U);
  EXPECT_EQ(alerts[0].kind.word(), "citation_lost");
  EXPECT_EQ(newest_run()[2], "4 engines, 0 cited, 3 failed");
}

// A schedule whose row does not read (a stored value of the wrong type) is left out of the pass
// and said on standard error, once; the others run, the due ones behind it included.
TEST_F(DueRunner, AScheduleThatDoesNotReadIsLeftOutAndTheOthersRun) {
  save_keys(false);
  cite_everywhere();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(create(0).id);
  // Last runs of 1 to 6 fix the order of waiting. The first and third are then damaged, leaving
  // four readable ones. If damaged rows used up places in the limit of four, just two of these
  // would run.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    exec("UPDATE probe_schedules SET last_run_at = " + std::to_string(i + 1)
         + " WHERE id = " + std::to_string(ids[i]));
  }
  // A blob where text is expected makes the row itself unreadable, unlike bad JSON in a text
  // column, which reads as an empty list.
  exec("UPDATE probe_schedules SET engines = X'00' WHERE id IN (" + std::to_string(ids[0]) + ", "
       + std::to_string(ids[2]) + ")");
  (void)pass();
  std::vector<Texts> ran;
  for (const std::int64_t id : {ids[1], ids[3], ids[4], ids[5]})
    ran.push_back({std::to_string(id)});
  EXPECT_EQ(rows("SELECT job_id FROM run_log WHERE kind = 'probe' ORDER BY job_id"), ran);
  for (const std::int64_t id : {ids[0], ids[2]}) {
    const std::string line =
        "tavro-mox: scheduled probe " + std::to_string(id) + " does not read (";
    const auto at = said.find(line);
    // The search starts again one character past the first match, so a second report of the same
    // schedule would be found.
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << said;
    EXPECT_NE(said.find("; left out of this pass\n", at), std::string::npos) << said;
  }
}

TEST_F(DueRunner, EveryEngineFailingFailsTheRunWithTheirErrors) {
  save_keys(false);
  for (const char* engine : {"chatgpt", "claude", "perplexity", "gemini"}) {
    engines.reply(engine, testing::vendor_error(500, "down"));
  }
  const auto s = create(0, {"gemini", "chatgpt"});
  // Set by SQL, because the create command would raise 0 to 1.
  exec("UPDATE probe_schedules SET interval_hours = 0");
  (void)pass();
  const Texts run = newest_run();
  EXPECT_EQ(run[0], "failed");
  // The errors are joined with "; " and ChatGPT's comes first although the schedule names Gemini
  // first.
  EXPECT_TRUE(run[1].starts_with("chatgpt: ChatGPT")) << run[1];
  EXPECT_NE(run[1].find("; gemini: Gemini"), std::string::npos) << run[1];
  EXPECT_TRUE(run[1].ends_with(" \u2014 retrying with backoff")) << run[1];
  // An interval of 0 counts as an hour in the bookkeeping and is due again at once.
  EXPECT_EQ(run[3], std::to_string(now + 900));
  // With the hour used in place of 0, the stored last run is 1,000,000 - 3600 + 900 = 997,300.
  EXPECT_EQ(schedule_row(s.id), (Texts{std::to_string(now - 3600 + 900), "1"}));
  (void)pass();
  EXPECT_EQ(probe_runs(), 2);
  EXPECT_EQ(engines.requests("claude").size(), 0U);
}

// A schedule keeps what its page's name resolved to when the user made it. When a name that was
// public then answers a private address at a due run (DNS rebinding between runs, the site on
// loopback standing in for the cloud's metadata address), the judge's page fetch is refused and
// the run log says why; the engines' answers are stored as before.
TEST_F(DueRunner, APageNameThatWasPublicWhenScheduledIsNotFetchedAtAPrivateAddressLater) {
  save_keys();
  cite_everywhere();
  // The name must resolve to a public address before the schedule is created, because creation is
  // when `host_reach` is recorded. The mapping to loopback comes afterwards for the same reason.
  web::http::override_resolution("t1.rb.test", {asio::ip::make_address("44.0.0.1")});
  const std::string url = site.url_on("t1.rb.test", "/pricing");
  const auto s = answer<ProbeSchedule>("create_probe_schedule",
                                       create_args(0, url, "What does Acme cost?", {}, 24));
  EXPECT_EQ(cell("SELECT host_reach FROM probe_schedules WHERE id = " + std::to_string(s.id)),
            "public");
  testing::map_to_loopback("t1.rb.test");
  (void)pass();
  const Texts ran = newest_run();
  // A refused page fetch does not fail the run. The status stays ok, the reason is added to the
  // detail, and the hit count below shows that no request reached the page.
  EXPECT_EQ(ran[0], "ok");
  EXPECT_NE(ran[2].find(" \u2014 Jev could not read the page: "), std::string::npos) << ran[2];
  EXPECT_NE(ran[2].find(web::http::rebound_host_message("t1.rb.test")), std::string::npos)
      << ran[2];
  EXPECT_EQ(site.hits("/pricing"), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 4);

  // The schedule of a page on the user's own network keeps it fetched there.
  const auto home =
      answer<ProbeSchedule>("create_probe_schedule",
                            create_args(0, site.url("/pricing"), "What does Acme cost?", {}, 24));
  // This page's own address is the loopback site, so its reach is recorded as private. The clock
  // has not moved since the first schedule ran, so that one is not due again and the single hit
  // expected below comes from this schedule.
  EXPECT_EQ(cell("SELECT host_reach FROM probe_schedules WHERE id = " + std::to_string(home.id)),
            "private");
  (void)pass();
  EXPECT_EQ(newest_run()[2].find("Jev could not read the page"), std::string::npos)
      << newest_run()[2];
  EXPECT_EQ(site.hits("/pricing"), 1u);
}

TEST_F(DueRunner, SkipsPausedSchedulesAndThoseOfDeletedProjectsRunsUnknownEnginesOnAll) {
  save_keys(false);
  cite_everywhere();
  exec("INSERT INTO projects (id, name, site_url) VALUES (1, 'Acme', 'https://acme.test/')");
  // "bing" is dropped on creation, which leaves an empty list, so the run asks the four engines.
  const auto kept = create(1, {"bing"});
  const auto paused = create(1);
  const auto orphan = create(7);
  ASSERT_TRUE(call("toggle_probe_schedule", args(paused.id, false)));
  // Ten days is far past the daily interval, so the other two cannot be skipped for lack of
  // elapsed time. Their untouched last run and failure count show that they were not claimed
  // either.
  now += 10 * 86400;
  (void)pass();
  EXPECT_EQ(rows("SELECT job_id FROM run_log WHERE kind = 'probe'"),
            (std::vector<Texts>{{std::to_string(kept.id)}}));
  EXPECT_EQ(newest_run()[2], "4 engines, 4 cited");
  EXPECT_EQ(schedule_row(orphan.id), (Texts{"0", "0"}));
  EXPECT_EQ(schedule_row(paused.id), (Texts{"0", "0"}));
}

TEST_F(DueRunner, TwoConnectionsClaimingOneScheduleGiveItToOne) {
  save_keys(false);
  cite_everywhere();
  const auto s = create(0);
  const std::string url = "sqlite://" + (folder.path() / "tavro-mox.db").string() + "?mode=rwc";
  auto second = run(tavro_db::Database::connect_with(url));
  ASSERT_TRUE(second);

  // The claim itself: the same value read by both, one row changed.
  EXPECT_TRUE(run(claim_schedule(*db, s.id, 0, now)));
  EXPECT_FALSE(run(claim_schedule(*second, s.id, 0, now)));
  // The claim moved the last run, so it is put back to make this schedule due again beside the
  // three created next. Four due schedules fit within one pass's limit, so either pass could pick
  // them all and the claims have to divide them.
  exec("UPDATE probe_schedules SET last_run_at = 0");

  // Two whole passes at once, one on each connection, over four due schedules.
  for (int i = 0; i < 3; ++i) (void)create(0);
  Services other = services();
  other.db = *second;
  const auto pass_on = [this](Services on) {
    ProbeSettings settings = run(on.settings());
    return run_due_probes(std::move(on), std::move(settings),
                          PassClock{[this] { return now; }, [](std::string_view) {}});
  };
  tavro::rt::JoinSet<std::vector<records::Alert>> passes;
  passes.spawn(runtime.executor(), pass_on(services()));
  passes.spawn(runtime.executor(), pass_on(other));
  for (int i = 0; i < 2; ++i) {
    // The outer check is that a task was left to join, the inner that it ended with a value and
    // not an error.
    const auto ended = run(passes.join_next());
    ASSERT_TRUE(ended && ended->has_value());
  }
  // A schedule run by both passes would show up in each of these numbers: more than four runs,
  // more than 4 x 4 = 16 citations, or a fifth request to ChatGPT.
  EXPECT_EQ(probe_runs(), 4);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT job_id) FROM run_log WHERE kind = 'probe'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 16);
  EXPECT_EQ(engines.requests("chatgpt").size(), 4U);
  (void)second->pool().close();
}

TEST_F(DueRunner, TickMonitorsAndTheBackgroundPassRunTheDueProbes) {
  save_keys(false);
  cite_everywhere();
  const auto first = create(0);
  auto ticked = call("tick_monitors", args());
  ASSERT_TRUE(ticked) << ticked.error().display();
  EXPECT_EQ(rows("SELECT job_id, status, runner FROM run_log WHERE kind = 'probe'"),
            (std::vector<Texts>{{std::to_string(first.id), "ok", "app"}}));

  // Created after the tick, so the background pass is what runs it. The total of 8 citations is
  // four from each schedule, which also shows that the first was not run twice.
  const auto second = create(0);
  EXPECT_EQ(run(scheduled::background_pass(tick_services())), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM run_log WHERE kind = 'probe' AND job_id = "
                  + std::to_string(second.id)),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 8);
}

// The pass reads the settings, and so each secret of the keychain, once for the monitors and
// the probes together: as many keychain reads as one reading of the settings, not two.
TEST_F(DueRunner, TheBackgroundPassReadsTheKeychainOnce) {
  save_keys(false);
  cite_everywhere();
  (void)create(0);
  std::atomic<int> reads{0};
  // The hook counts reads and returns no error, so each keychain operation goes on as usual. The
  // counter is atomic so that it stays right whichever thread makes the call.
  keychain->set_fault(
      [&reads](tavro::platform::keychain::MemoryKeychain::Op op,
               std::string_view) -> std::optional<tavro::platform::keychain::Error> {
        if (op == tavro::platform::keychain::MemoryKeychain::Op::read) ++reads;
        return std::nullopt;
      });
  (void)run(app::load_settings(*db));
  // Takes the cost of one reading of the settings as the measure and sets the counter back to 0
  // for the pass. A measure of 0 would make the later comparison prove nothing, hence the check
  // that follows.
  const int one_reading = reads.exchange(0);
  ASSERT_GT(one_reading, 0);

  EXPECT_EQ(run(scheduled::background_pass(tick_services())), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM citations"), 4);
  EXPECT_EQ(reads.load(), one_reading);
  // The hook refers to the local `reads`, so it is removed before that variable goes out of scope.
  keychain->set_fault({});
}

}  // namespace
}  // namespace tavro_mox::visibility
