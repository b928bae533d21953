// Sending with the per-minute window and the retries, on a virtual clock: nothing here sleeps.

#include <gtest/gtest.h>

#include "tavro_ai/client.hpp"
#include "tavro_test/scripted.hpp"

namespace tavro_ai {
namespace {

using namespace std::chrono_literals;
using testing::failure;
using testing::json_reply;
using testing::ManualClock;
using testing::Outcome;
using testing::run;
using testing::ScriptedTransport;
namespace tp = transport;

// One virtual clock and one scripted transport, shared by the clients a test builds from it. The
// client's waits move the same clock that stamps each send, so a test scripts replies, sends, then
// reads back the sends and the waits.
struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedTransport> wire = std::make_shared<ScriptedTransport>(clock);

  // Retries count the sends after the first, so 2 allows three sends in all. A per_minute of 0
  // turns the window off, which leaves backoff waits as the sole entries in the recorded sleeps.
  Ai ai(std::uint32_t retries = 2, std::uint32_t per_minute = 0) const {
    return Ai::builder()
        .transport(wire)
        .clock(clock)
        .retries(retries)
        .requests_per_minute(per_minute)
        .build();
  }
};

// The body is a plain string, which can be sent again on a retry; the streamed-body test replaces
// it with a OnceBody.
tp::Request post(std::string body = "{}") {
  tp::Request r;
  r.url = "https://api.test/v1/chat/completions";
  r.body = std::move(body);
  return r;
}

// Turns waits into plain numbers for the tables. The waits compared are 0.5, 1, 2, 4 and 8, which
// a double holds exactly, so == is enough.
std::vector<double> seconds(const std::vector<Clock::Duration>& sleeps) {
  std::vector<double> out;
  for (auto d : sleeps) out.push_back(std::chrono::duration<double>(d).count());
  return out;
}

TEST(Backoff, DoublesFromTheBaseAndStopsAtEightSeconds) {
  // Columns are base, attempt counted from zero, and expected wait: the base doubled once per
  // attempt, capped at 8s. With 3s, attempt 1 gives 6s and attempt 2 would give 12s, so 8s. A zero
  // base stays zero, and the maximum duration, which would overflow if doubled, must still come
  // out as the cap.
  const std::vector<std::tuple<Clock::Duration, std::uint32_t, Clock::Duration>> rows = {
      {500ms, 0, 500ms},
      {500ms, 1, 1s},
      {500ms, 2, 2s},
      {500ms, 3, 4s},
      {500ms, 4, 8s},
      {500ms, 5, 8s},
      {500ms, 40, 8s},
      {3s, 0, 3s},
      {3s, 1, 6s},
      {3s, 2, 8s},
      {8s, 0, 8s},
      {0ms, 9, 0ms},
      {Clock::Duration::max(), 31, 8s},
  };
  for (const auto& [base, attempt, wait] : rows) {
    EXPECT_EQ(client::backoff(base, attempt), wait) << attempt;
  }
}

TEST(Retry, TransientStatusesAreTheOverloadAnswers) {
  for (std::uint16_t status : {408, 429, 500, 502, 503, 504, 529}) {
    EXPECT_TRUE(client::transient_status(status)) << status;
  }
  // 501, 505 and 520 are here because a 5xx status is not enough by itself to earn a retry.
  for (std::uint16_t status : {200, 201, 400, 401, 403, 404, 501, 505, 520}) {
    EXPECT_FALSE(client::transient_status(status)) << status;
  }
}

// One script and what it should lead to. The transport replays its last outcome, so a single 503
// stands for as many as the client asks for. In each row the sends are one more than the waits.
struct RetryRow {
  const char* label;
  std::uint32_t retries;
  std::vector<Outcome> outcomes;
  std::size_t sends;
  std::vector<double> waits;
  std::uint16_t status;  // 0: fails
  std::string error;
};

TEST(Retry, TableOfOutcomes) {
  // Connect, Timeout and Send failures are retried, while Redirect and Build failures end the call
  // after one send.
  const auto refused = failure(tp::Error::Kind::Connect, "error trying to connect: refused");
  const std::vector<RetryRow> rows = {
      {"503 then 200", 2, {json_reply(503, "{}"), json_reply(200, "{}")}, 2, {0.5}, 200, ""},
      {"three 503s", 2, {json_reply(503, "{}")}, 3, {0.5, 1.0}, 503, ""},
      {"every overload status",
       6,
       {json_reply(408, "{}"), json_reply(429, "{}"), json_reply(500, "{}"), json_reply(502, "{}"),
        json_reply(504, "{}"), json_reply(529, "{}"), json_reply(201, "{}")},
       7,
       {0.5, 1, 2, 4, 8, 8},
       201,
       ""},
      {"400 at once", 2, {json_reply(400, "{}")}, 1, {}, 400, ""},
      {"401 at once", 2, {json_reply(401, "{}")}, 1, {}, 401, ""},
      {"501 is not overload", 2, {json_reply(501, "{}")}, 1, {}, 501, ""},
      {"refused every time",
       2,
       {refused},
       3,
       {0.5, 1.0},
       0,
       "http error: error trying to connect: refused"},
      {"time-out then 200",
       2,
       {failure(tp::Error::Kind::Timeout, "operation timed out"), json_reply(200, "{}")},
       2,
       {0.5},
       200,
       ""},
      {"send failure then 200",
       2,
       {failure(tp::Error::Kind::Send, "connection reset"), json_reply(200, "{}")},
       2,
       {0.5},
       200,
       ""},
      {"redirect refused at once",
       2,
       {failure(tp::Error::Kind::Redirect, "too many redirects")},
       1,
       {},
       0,
       "http error: too many redirects"},
      {"bad URL at once",
       2,
       {failure(tp::Error::Kind::Build, "builder error")},
       1,
       {},
       0,
       "http error: builder error"},
      {"no retries", 0, {json_reply(503, "{}")}, 1, {}, 503, ""},
      {"ten retries", 10, {json_reply(529, "{}")}, 11, {0.5, 1, 2, 4, 8, 8, 8, 8, 8, 8}, 529, ""},
  };
  for (const RetryRow& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row needs its own fixture: the sends and sleeps accumulate, and the transport would go
    // on replaying the previous row's last outcome.
    Fixture f;
    for (const Outcome& o : row.outcomes) f.wire->reply(o);
    auto result = run(client::send_with_retry(f.ai(row.retries), post()));
    EXPECT_EQ(f.wire->count(), row.sends);
    EXPECT_EQ(seconds(f.clock->sleeps()), row.waits);
    // Running out of retries on a bad status still yields a value, the last response with its 503;
    // a transport failure is what comes back as an error.
    if (row.status == 0) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), row.error);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, row.status);
    }
  }
}

TEST(Retry, EveryAttemptSendsTheSameRequestWithTheClientsTimeout) {
  Fixture f;
  f.wire->reply(json_reply(503, "{}")).reply(json_reply(200, "{}"));
  tp::Request request = post(R"({"model":"m"})");
  request.header("authorization", "Bearer k");
  // Built by hand because f.ai() sets no timeout. The retry count stays at the builder's default,
  // which must allow at least one retry for the second send to happen.
  Ai ai = Ai::builder().transport(f.wire).clock(f.clock).timeout(7s).build();
  ASSERT_TRUE(run(client::send_with_retry(ai, std::move(request))));
  const auto sent = f.wire->sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.body, R"({"model":"m"})");
    EXPECT_EQ(s.header("authorization"), "Bearer k");
    // post() sets no timeout, so the 7s must come from the client, on the retry as well as on the
    // first send.
    EXPECT_EQ(s.request.timeout, 7s);
  }
}

TEST(Retry, AStreamedBodyIsNeverSentTwice) {
  // Both outcomes would be retried with a string body. The 200 scripted behind them is bait: a
  // second send would turn the result into a success.
  for (const Outcome& outcome :
       {json_reply(503, "{}"), failure(tp::Error::Kind::Timeout, "operation timed out")}) {
    Fixture f;
    f.wire->reply(outcome).reply(json_reply(200, "{}"));
    tp::Request request = post();
    int produced = 0;
    // Gives one piece, then the end. Once drained it has nothing more to give, so a resend would
    // go out with an empty body.
    request.body = tp::OnceBody([&produced]() -> std::optional<std::string> {
      if (produced++ == 0) return std::string("--form--");
      return std::nullopt;
    });
    auto result = run(client::send_with_retry(f.ai(), std::move(request)));
    EXPECT_EQ(f.wire->count(), 1u);
    EXPECT_TRUE(f.clock->sleeps().empty());
    if (outcome.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), "http error: operation timed out");
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 503);
    }
    EXPECT_EQ(f.wire->sent().front().body, "--form--");
  }
}

TEST(Window, TheThirdOfThreeRequestsWaitsAMinuteForTheFirst) {
  Fixture f;
  f.wire->reply(json_reply(200, "{}"));
  Ai ai = f.ai(2, 2);
  // The clock stands still between calls, so the first two fill the window at second 0 and the
  // third has to wait.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(client::send_with_retry(ai, post())));
  const auto sent = f.wire->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at, 0);
  EXPECT_EQ(sent[1].at, 0);
  // The first instant stays in the window while it is exactly a minute old.
  EXPECT_EQ(f.clock->sleeps(), std::vector<Clock::Duration>{60s + Clock::Duration(1)});
  EXPECT_NEAR(sent[2].at, 60.0, 1e-6);
  EXPECT_EQ(ai.window().peek(), 1u);  // the first two have dropped out
}

TEST(Window, ConcurrentRequestsShareOneWindow) {
  Fixture f;
  f.wire->reply(json_reply(200, "{}"));
  Ai ai = f.ai(2, 2);
  // The client is a parameter, not a capture, because a coroutine keeps its parameters in its own
  // frame while captures stay in the lambda object. The copies handed to the tasks must still
  // share one window.
  auto three = [](Ai client) -> rt::Task<int> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<rt::JoinHandle<Result<tp::Response>>> handles;
    for (int i = 0; i < 3; ++i) {
      // All three are started before the first join, so they compete for the two places.
      handles.push_back(rt::spawn(ex, client::send_with_retry(client, post())));
    }
    int ok = 0;
    for (auto& h : handles) ok += (co_await h.join()).has_value() ? 1 : 0;
    co_return ok;
  };
  EXPECT_EQ(run(three(ai)), 3);
  const auto sent = f.wire->sent();
  ASSERT_EQ(sent.size(), 3u);
  // The tasks may reach the transport in any order, so this counts the sends at second 0 and does
  // not look at positions.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.at == 0; }), 2);
  EXPECT_EQ(f.clock->sleeps().size(), 1u);
}

TEST(Window, RetriesCountOnceAndNoLimitRecordsNothing) {
  Fixture f;
  f.wire->reply(json_reply(503, "{}")).reply(json_reply(503, "{}")).reply(json_reply(200, "{}"));
  Ai limited = f.ai(2, 5);
  ASSERT_TRUE(run(client::send_with_retry(limited, post())));
  EXPECT_EQ(f.wire->count(), 3u);
  // Three sends went out, yet the window holds one instant: a place is taken per call, not per
  // attempt.
  EXPECT_EQ(limited.window().peek(), 1u);

  Fixture g;
  g.wire->reply(json_reply(200, "{}"));
  Ai unlimited = g.ai(2, 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run(client::send_with_retry(unlimited, post())));
  EXPECT_EQ(unlimited.window().peek(), 0u);
  EXPECT_TRUE(g.clock->sleeps().empty());
}

TEST(Window, NoLockIsHeldWhileARequestWaits) {
  Fixture f;
  f.wire->reply(json_reply(503, "{}")).reply(json_reply(200, "{}"));
  Ai ai = f.ai(2, 1);
  std::vector<std::optional<std::size_t>> seen;
  // The hook runs inside the client's own wait, before time moves, which is when a lock held
  // across the wait would show. The first call waits 0.5s after its 503. The second finds an
  // instant 0.5s old under a limit of 1, so it waits about 59.5s.
  f.clock->on_sleep = [&](Clock::Duration) { seen.push_back(ai.window().peek()); };
  ASSERT_TRUE(run(client::send_with_retry(ai, post())));  // a retry wait
  ASSERT_TRUE(run(client::send_with_retry(ai, post())));  // a window wait
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) EXPECT_EQ(s, 1u);  // the lock was free: peek saw the window
}

}  // namespace
}  // namespace tavro_ai
