/*
 * Drives the command and cancel routes through injected windows, and the cancel registry and the
 * small router helpers directly. The waiting calls park on a gate: a test waits until the gate's
 * started count shows them running, then cancels them or notifies the gate so that they end by
 * themselves. Entries for cancellation are found by window label and request id, so the same id in
 * two windows means two different calls. Each test that opens a page has its own gate and
 * registry, and its counts start at zero.
 */
#include "tavro/shell/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "page_fixture.hpp"
#include "tavro/log.hpp"
#include "tavro_test/eventually.hpp"

using namespace shell_test;
using namespace std::chrono_literals;
using tavro::test::eventually;

namespace {

TEST(CommandRoute, AnswersEachOutcomeInItsForm) {
  Page page;
  const auto main = page.window();
  struct Case {
    std::string path;
    Bytes body;
    std::uint16_t status;
    Headers headers;
    std::string body_text;  // for error forms; a success is compared by bytes below
  };
  const Headers ok = {{"content-type", "application/msgpack"}, {"x-tavro-status", "ok"}};
  auto error = [](std::optional<std::string> kind) {
    Headers h = {{"content-type", "text/plain; charset=utf-8"}, {"x-tavro-status", "error"}};
    if (kind) h.emplace_back("x-tavro-error-kind", *kind);
    return h;
  };
  // The body 92 01 a1 78 is a MessagePack array of 1 and "x", which echo sends back byte for byte;
  // 90 is an empty array. Two commands fail with JSON text: the object with a field is reported as
  // validation, the empty object as a plain command error.
  const std::vector<Case> cases = {
      {"/__cmd/echo", hex("92 01 a1 78"), 200, ok, "\x92\x01\xa1x"},
      {"/__cmd/fail", hex("90"), 500, error("busy"), "try later"},
      {"/__cmd/fields", hex("90"), 500, error("validation"), R"({"field":"message"})"},
      {"/__cmd/empty", hex("90"), 500, error("command"), "{}"},
      {"/__cmd/nope", hex("90"), 500, error("command"), Error::unknown_command("nope").display()},
      {"/__cmd/", hex("90"), 500, error("command"), Error::unknown_command("").display()},
      {"/__cmd/panic", hex("90"), 500, error("panic"), "command `panic` panicked: boom"},
      {"/__cmd/panic_int", hex("90"), 500, error("panic"),
       "command `panic_int` panicked: unknown panic payload"},
  };
  for (const auto& c : cases) {
    const Reply r = main.inject(Req{.path = c.path, .body = c.body}.build());
    EXPECT_EQ(r.status, c.status) << c.path;
    // The whole list is compared, so an added, missing or reordered header fails the case too.
    EXPECT_EQ(r.headers, c.headers) << c.path;
    EXPECT_EQ(text(r), c.body_text) << c.path;
  }
}

TEST(CommandRoute, APanicIsLoggedAtErrorLevel) {
  Page page;
  (void)page.window().inject(Req{.path = "/__cmd/panic", .body = hex("90")}.build());
  bool logged = false;
  // Other records may have been written around this one, so it is searched for and not expected to
  // be the newest.
  for (const auto& rec : log::recent(1000)) {
    logged = logged
             || (rec.target == "tavro::command" && rec.level == log::Level::error
                 && rec.message == "`panic` panicked: boom");
  }
  EXPECT_TRUE(logged);
}

// Starts a waiting call with the request id and waits until its command runs and the call is
// registered for cancellation (a cancel that comes earlier finds nothing to cancel).
std::future<Reply> start_wait(const Page& page, const Injector& window, const std::string& id,
                              int already) {
  auto reply = window.send(Req{.path = "/__cmd/wait", .body = hex("90"), .request_id = id}.build());
  const std::string key = router::cancel_key(window.window()->label, id);
  // The count alone is not enough, because the call is registered only after its task has started.
  // It must exceed the number of calls started before; otherwise a second call would pass on the
  // count left by the first.
  EXPECT_TRUE(eventually(
      [&] { return page.gate->started.load() > already && page.runner->cancels.contains(key); }));
  return reply;
}

Reply cancel(const Injector& window, Bytes body) {
  return window.inject(Req{.path = "/__cancel", .body = std::move(body)}.build());
}

TEST(CancelRoute, AbortsTheCallOfItsWindowOnly) {
  Page page;
  const auto main = page.window();
  const auto other = page.window({.label = "other", .key = 2});

  auto call = start_wait(page, main, "7", 0);
  // Another window's cancel with the same id: its key holds the other label, so the call runs
  // to its end.
  const Reply foreign =
      other.inject(Req{.path = "/__cancel", .body = hex("a1 37"), .client = "page-2"}.build());
  // c3 is true in MessagePack. The route gives this answer though it hit no call, so only the
  // call's own reply shows whether it was cancelled.
  EXPECT_EQ(foreign.body, hex("c3"));
  page.gate->signal.notify_all();
  EXPECT_EQ(call.get().body, hex("c0"));

  // The first call has ended, so its id can be used again; the gate has counted one start by now,
  // hence the 1.
  call = start_wait(page, main, "7", 1);
  const Reply cancelled = cancel(main, hex("a1 37"));
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, hex("c3"));
  const Reply r = call.get();
  // A cancelled call answers 200 and tells its failure by the headers, unlike a failing command,
  // which answers 500.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, (Headers{{"content-type", "text/plain; charset=utf-8"},
                                {"x-tavro-status", "error"},
                                {"x-tavro-error-kind", "cancelled"}}));
  EXPECT_EQ(text(r), "command cancelled");
}

TEST(CancelRoute, AnswersTrueWhenNothingIsCancelled) {
  Page page;
  const auto main = page.window();
  // A call without a request id cannot be cancelled.
  auto call = main.send(Req{.path = "/__cmd/wait", .body = hex("90")}.build());
  // There is no key to look up for a call without an id, so the gate's count is the only sign that
  // it runs.
  ASSERT_TRUE(eventually([&] { return page.gate->started.load() == 1; }));
  // In turn: the text "7", an empty text, the number 1, no body at all, and an array of two
  // numbers. The ones that are no text are answered like an id that matches nothing.
  for (const Bytes& body : {hex("a1 37"), hex("a0"), hex("01"), Bytes{}, hex("92 01 02")}) {
    const Reply r = cancel(main, body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, hex("c3"));
  }
  page.gate->signal.notify_all();
  const Reply done = call.get();
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, hex("c0"));
}

// The registry itself: the later of two calls with one key takes it, the earlier one runs on.
rt::Task<int> wait_for_gate(std::shared_ptr<Gate> gate) {
  // The epoch is read before the count goes up. A test that sees the count may notify at once;
  // with the epoch taken later, that signal could be missed, and the task would stay parked
  // because its deadline is the largest time point.
  const auto seen = gate->signal.epoch();
  gate->started.fetch_add(1);
  (void)co_await gate->signal.wait_until(std::chrono::steady_clock::time_point::max(), seen);
  co_return 1;
}

TEST(CancelRegistry, TheLaterOfTwoCallsWithOneKeyTakesIt) {
  rt::Runtime rt(2);
  auto gate = std::make_shared<Gate>();
  CancelRegistry cancels;
  auto first = rt::spawn(rt.executor(), wait_for_gate(gate));
  auto second = rt::spawn(rt.executor(), wait_for_gate(gate));
  ASSERT_TRUE(eventually([&] { return gate->started.load() == 2; }));
  cancels.insert("main\n5", first.abort_handle());
  cancels.insert("main\n5", second.abort_handle());
  // The second insert replaced the first entry, so this aborts the second task and removes the
  // key. The next cancel therefore finds nothing and returns false.
  EXPECT_TRUE(cancels.cancel("main\n5"));
  EXPECT_FALSE(cancels.contains("main\n5"));
  EXPECT_FALSE(cancels.cancel("main\n5"));
  const auto aborted = rt::block_on(rt, second.join());
  ASSERT_FALSE(aborted.has_value());
  EXPECT_TRUE(aborted.error().is_cancelled());
  // The first task lost its entry but still waits on the gate; without this signal the join below
  // would not return.
  gate->signal.notify_all();
  EXPECT_EQ(rt::block_on(rt, first.join()), 1);
  rt.shutdown();
}

// A closing window aborts its calls, with a request id or without, and no other window's: not
// even one whose label begins with the closing one's.
TEST(CancelRegistry, AClosingWindowAbortsItsOwnCallsOnly) {
  Page page;
  const auto main = page.window();
  const auto other = page.window({.label = "main2", .key = 2});
  auto named = start_wait(page, main, "7", 0);
  auto unnamed = main.send(Req{.path = "/__cmd/wait", .body = hex("90")}.build());
  auto foreign =
      other.send(Req{.path = "/__cmd/wait", .body = hex("90"), .client = "page-2"}.build());
  ASSERT_TRUE(eventually([&] { return page.gate->started.load() == 3; }));

  // A call is registered just after its task starts: what the first look misses, a later finds.
  std::size_t aborted = 0;
  // The sum grows over several looks: one look may find both calls, or one now and the other
  // later. A total of exactly two also shows that the call of main2 was not taken along.
  EXPECT_TRUE(eventually([&] {
    aborted += page.runner->cancels.cancel_window("main");
    return aborted == 2;
  }));
  for (auto* call : {&named, &unnamed}) {
    const Reply r = call->get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text(r), "command cancelled");
  }
  EXPECT_FALSE(page.runner->cancels.contains("main\n7"));
  EXPECT_EQ(page.runner->cancels.cancel_window("main"), 0u);
  // The timeout shows that the other window's call is still waiting. This has to be checked before
  // the gate opens, since afterwards the call would end in either case.
  ASSERT_EQ(foreign.wait_for(50ms), std::future_status::timeout);
  page.gate->signal.notify_all();
  EXPECT_EQ(foreign.get().body, hex("c0"));
  // A call that ended took its entry with it.
  EXPECT_EQ(page.runner->cancels.cancel_window("main2"), 0u);
}

TEST(CancelRoute, AnEndedCallLeavesNoEntry) {
  Page page;
  const auto main = page.window();
  auto call = start_wait(page, main, "9", 0);
  page.gate->signal.notify_all();
  // Waiting for the reply first makes sure that the call has ended before its entry is looked for.
  EXPECT_EQ(call.get().body, hex("c0"));
  EXPECT_FALSE(page.runner->cancels.contains("main\n9"));
  EXPECT_EQ(cancel(main, hex("a1 39")).body, hex("c3"));
}

TEST(CommandRoute, AReadOnlyWindowRunsInsideTheReadScope) {
  Page page;
  auto scoped = std::make_shared<std::atomic<int>>(0);
  // This outer lambda is no coroutine, so the count goes up as soon as the scope is called, not
  // when the task it returns is awaited.
  page.runner->read_scope = [scoped](rt::Task<command::Outcome> run) -> rt::Task<live::Tracked> {
    scoped->fetch_add(1);
    // The inner coroutine captures nothing and takes the command's task as a parameter, which is
    // kept in its frame. Captures would live in the lambda object, and that is gone before the
    // coroutine ends.
    return [](rt::Task<command::Outcome> inner) -> rt::Task<live::Tracked> {
      command::Outcome outcome = co_await std::move(inner);
      co_return live::Tracked{std::move(outcome), {"projects"}};
    }(std::move(run));
  };
  const auto reader = page.window({.label = "viewer", .key = 3, .read_only = true});
  const Reply r = reader.inject(Req{.path = "/__cmd/view", .body = hex("91 05")}.build());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, hex("91 05"));
  EXPECT_EQ(scoped->load(), 1);
  // A window that may write runs without it.
  (void)page.window().inject(Req{.path = "/__cmd/view", .body = hex("90")}.build());
  EXPECT_EQ(scoped->load(), 1);
}

TEST(CancelKey, JoinsLabelAndIdWithALineFeed) {
  EXPECT_EQ(router::cancel_key("main", "7"), "main\n7");
  // A window without a label leaves the part before the line feed empty; the line feed itself
  // stays.
  EXPECT_EQ(router::cancel_key(std::nullopt, "7"), "\n7");
  EXPECT_EQ(router::cancel_key("main", ""), "main\n");
}

TEST(DebugDuration, WritesTheLargestWholeUnit) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string text;
  };
  // The unit is the largest one that leaves a whole part of at least one, and the rest follows as
  // a fraction without trailing zeros: 12'004us is 12.004ms, 2500ms is 2.5s. Seconds are the
  // largest unit here, so 61 seconds do not turn into minutes.
  for (const auto& c : std::vector<Case>{{2500ms, "2.5s"},
                                         {12'004us, "12.004ms"},
                                         {850ns, "850ns"},
                                         {0ns, "0ns"},
                                         {1s, "1s"},
                                         {1'500ns, "1.5\u00b5s"},
                                         {61'000'000'001ns, "61.000000001s"}}) {
    EXPECT_EQ(router::debug_duration(c.d), c.text) << c.d.count();
  }
}

TEST(CommandError, TakesItsKindFromTheError) {
  struct Case {
    Error error;
    std::string kind;
  };
  // An error with a kind of its own keeps it. A command message counts as validation when the
  // whole text is a JSON object with an entry; an empty object, or an object with more text after
  // it, stays a command error.
  for (const auto& c : std::vector<Case>{
           {Error::kind("denied", "no"), "denied"},
           {Error::command(R"({"name":"required"})"), "validation"},
           {Error::command("{}"), "command"},
           {Error::command(R"({"a":1} and more)"), "command"},
           {Error::decode("bad"), "command"},
       }) {
    const Reply r = router::command_error(c.error);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("x-tavro-error-kind"), c.kind) << c.error.display();
    EXPECT_EQ(text(r), c.error.display());
  }
}

}  // namespace
