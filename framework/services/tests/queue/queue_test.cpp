// The queue with a scripted journal and time moved by hand: the push procedure (full, recording,
// journaled), recovery with its delays and its failed list, and the runner's attempts.

#include "tavro/queue.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "tavro/log.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/manual_time.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavro::queue::FailedJob;
using tavro::queue::Job;
using tavro::queue::Queue;
using tavro::test::eventually;
using tavro::test::ManualTime;

// A journal that keeps its calls and answers as the test scripts it.
class ScriptedJournal final : public tavro::queue::Journal {
 public:
  // What the queue told the journal, one list per kind of call. An entry in `retried` is the job's
  // id, the number of the coming attempt and its due time in milliseconds.
  struct Calls {
    std::vector<std::string> appended;
    std::vector<std::int64_t> completed;
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> retried;
    std::vector<std::pair<std::int64_t, FailedJob>> failed;
  };

  std::optional<std::string> append_error;
  std::optional<tavro::test::ManualTime> append_gate;  // append waits for its release
  // By default recovery succeeds and finds nothing.
  std::expected<tavro::queue::Recovered, std::string> recovered = tavro::queue::Recovered{};

  // Returns a copy made under the lock, because the runtime's threads may add calls while a test
  // polls.
  Calls calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  tavro::queue::Answer<std::int64_t> append(std::string name, json, std::int64_t) override {
    // The name moves into the coroutine's own frame, so it stays valid while append_gate holds the
    // append back. The journal is passed as a plain pointer and has to outlive the append.
    return append_on(this, std::move(name));
  }
  tavro::queue::Answer<void> complete(std::int64_t id) override {
    // The call is noted as soon as it is made, not when its answer is awaited.
    note([&](Calls& c) { c.completed.push_back(id); });
    return done();
  }
  tavro::queue::Answer<void> retry(std::int64_t id, std::uint32_t attempt,
                                   std::int64_t due) override {
    note([&](Calls& c) { c.retried.emplace_back(id, attempt, due); });
    return done();
  }
  tavro::queue::Answer<void> fail(std::int64_t id, FailedJob failed) override {
    note([&](Calls& c) { c.failed.emplace_back(id, std::move(failed)); });
    return done();
  }
  tavro::queue::Answer<tavro::queue::Recovered> recover() override { return recover_on(this); }

 private:
  static tavro::queue::Answer<std::int64_t> append_on(ScriptedJournal* self, std::string name) {
    if (self->append_gate) {
      // The requested 0 seconds do not matter: the sleep ends when the test releases the gate.
      auto sleep = self->append_gate->sleep();
      co_await sleep(0s);
    }
    if (self->append_error) co_return std::unexpected(*self->append_error);
    // Locked only after the wait, as the coroutine might resume on another thread and a mutex must
    // be unlocked by the thread that locked it.
    const std::lock_guard lock(self->mutex_);
    self->calls_.appended.push_back(std::move(name));
    // Ids count up from 1 in the order of the appends; a scripted error returns earlier and uses
    // none.
    co_return static_cast<std::int64_t>(self->calls_.appended.size());
  }
  static tavro::queue::Answer<tavro::queue::Recovered> recover_on(ScriptedJournal* self) {
    co_return self->recovered;
  }
  static tavro::queue::Answer<void> done() { co_return std::expected<void, std::string>{}; }
  template <class F>
  void note(F f) {
    const std::lock_guard lock(mutex_);
    f(calls_);
  }

  mutable std::mutex mutex_;
  Calls calls_;
};

// What the handlers of a test saw.
struct Runs {
  // Handlers run on the runtime's threads while the test polls size().
  std::mutex mutex;
  std::vector<json> payloads;
  void add(json p) {
    const std::lock_guard lock(mutex);
    payloads.push_back(std::move(p));
  }
  std::size_t size() {
    const std::lock_guard lock(mutex);
    return payloads.size();
  }
};

// The arguments are taken by value, so the task keeps them itself and does not depend on the
// lambda that created it.
tavro::rt::Task<std::expected<void, std::string>> record_run(std::shared_ptr<Runs> runs,
                                                             json payload) {
  runs->add(std::move(payload));
  co_return std::expected<void, std::string>{};
}

tavro::rt::Task<std::expected<void, std::string>> always_fails(std::shared_ptr<Runs> runs,
                                                               json payload) {
  // Recorded before the failure, so the number of payloads equals the number of attempts.
  runs->add(std::move(payload));
  co_return std::unexpected(std::string("the mail server refused"));
}

tavro::rt::Task<std::expected<void, std::string>> panics(json) {
  throw std::runtime_error("boom");
  // Never reached, but it makes this function a coroutine: the exception ends up in the task and
  // is not thrown at the caller.
  co_return std::expected<void, std::string>{};
}

// Compares the whole message, so a test has to spell it out exactly, job name included.
bool logged(std::string_view message) {
  for (const auto& r : tavro::log::recent(1000)) {
    if (r.target == "tavro::queue" && r.message == message) return true;
  }
  return false;
}

class QueueTest : public ::testing::Test {
 protected:
  // Declared before the runtime and therefore destroyed after it. Its clock stands still until a
  // test moves it, and sleeps end on release().
  ManualTime time;
  tavro::rt::Runtime runtime{2, 2};
  std::shared_ptr<Runs> runs = std::make_shared<Runs>();
  // The runner is only given a downgraded handle, so the fixture holds the full one for the length
  // of the test.
  tavro::Ctx ctx = tavro::Ctx::seal(tavro::Container{});

  std::shared_ptr<Queue> make(std::size_t capacity = 16) {
    return std::make_shared<Queue>(capacity, tavro::queue::Clocks{time.now_ms(), time.sleep()});
  }
  void register_recorder(Queue& q, std::string name) {
    q.register_job(std::move(name), {[r = runs](tavro::Ctx, json p) { return record_run(r, p); }});
  }
};

TEST_F(QueueTest, AFullChannelRefusesThePushAndSaysWhichJob) {
  auto q = make(1);
  // No runner is started, so the first job keeps the single place occupied.
  ASSERT_TRUE(q->push(runtime.executor(), "first", 1));
  EXPECT_FALSE(q->push(runtime.executor(), "second", 2));
  EXPECT_TRUE(logged("queue is full; dropping job `second`"));
  EXPECT_EQ(tavro::queue::kFullAnswer, "queue is full; job was not enqueued");
}

TEST_F(QueueTest, RecordingModeListsPushesAndSendsNothing) {
  auto q = make(1);
  q->record_jobs();
  EXPECT_TRUE(q->push(runtime.executor(), "mail", json{{"to", "a@b"}}));
  // A second push succeeds despite a capacity of one, because recorded jobs take no place in the
  // channel.
  EXPECT_TRUE(q->push(runtime.executor(), "mail", 2));
  EXPECT_EQ(q->recorded().size(), 2u);
  EXPECT_EQ(q->recorded()[0], (std::pair<std::string, json>{"mail", json{{"to", "a@b"}}}));
  EXPECT_TRUE(q->enqueue(Job{std::nullopt, "direct", 1, 1}));  // the one place is still free
}

TEST_F(QueueTest, AJournaledPushIsAcceptedBeforeTheJournalAnswersAndHoldsItsRoom) {
  auto journal = std::make_shared<ScriptedJournal>();
  journal->append_gate.emplace();
  auto q = make(1);
  q->set_journal(journal);
  register_recorder(*q, "mail");
  EXPECT_TRUE(q->push(runtime.executor(), "mail", 1));
  EXPECT_FALSE(q->push(runtime.executor(), "mail", 2));  // the first job's room is reserved
  // The runner starts only now, so it cannot have emptied the channel before the second push was
  // refused.
  ASSERT_TRUE(q->start_runner(runtime.executor(), ctx.downgrade()));
  // Once the append is waiting at the gate, the empty list of runs below means that a job does not
  // run before its journal has answered.
  ASSERT_TRUE(eventually([&] { return journal->append_gate->waiting() == 1; }));
  EXPECT_EQ(runs->size(), 0u);
  journal->append_gate->release();
  // Completion is marked after the handler has run, so the payloads can be compared once it is
  // seen.
  ASSERT_TRUE(eventually([&] { return journal->calls().completed.size() == 1; }));
  EXPECT_EQ(journal->calls().completed, std::vector<std::int64_t>{1});
  EXPECT_EQ(runs->payloads, std::vector<json>{1});
}

TEST_F(QueueTest, AJobWhoseJournalFailedStillRunsWithoutAnId) {
  auto journal = std::make_shared<ScriptedJournal>();
  journal->append_error = "the disk is full";
  auto q = make();
  q->set_journal(journal);
  register_recorder(*q, "mail");
  ASSERT_TRUE(q->start_runner(runtime.executor(), ctx.downgrade()));
  // True although the append will fail: the push answers before the journal does.
  EXPECT_TRUE(q->push(runtime.executor(), "mail", 7));
  ASSERT_TRUE(eventually([&] { return runs->size() == 1; }));
  EXPECT_TRUE(
      logged("could not journal `mail` (the disk is full); it will run but not survive a "
             "restart"));
  EXPECT_TRUE(journal->calls().completed.empty());  // nothing to mark: it has no id
}

TEST_F(QueueTest, RecoverySendsEachJobAtItsDueTime) {
  auto journal = std::make_shared<ScriptedJournal>();
  const std::int64_t now = 1'700'000'000'000;
  time.set_now_ms(now);
  tavro::queue::Recovered recovered;
  // The job listed first is due in 5 seconds, the second was due a minute ago. The overdue one
  // must run at once, so a job that waits may not hold up those behind it.
  recovered.pending.push_back({"mail", "later", 1, now + 5'000, 2});
  recovered.pending.push_back({"mail", "overdue", 2, now - 60'000, 1});
  journal->recovered = recovered;
  auto q = make();
  q->set_journal(journal);
  register_recorder(*q, "mail");
  ASSERT_TRUE(q->start_runner(runtime.executor(), ctx.downgrade()));
  ASSERT_TRUE(q->start_recovery(runtime.executor()));
  EXPECT_FALSE(q->start_recovery(runtime.executor()));  // once per queue
  ASSERT_TRUE(eventually([&] { return runs->size() == 1 && time.waiting() == 1; }));
  EXPECT_EQ(runs->payloads, std::vector<json>{"overdue"});
  // One request only: the overdue job did not sleep, and the other asked for its due time minus
  // now, 5,000 ms.
  EXPECT_EQ(time.requested(), std::vector<tavro::test::Duration>{5'000ms});
  time.release();
  ASSERT_TRUE(eventually([&] { return runs->size() == 2; }));
  EXPECT_EQ(runs->payloads[1], "later");
  EXPECT_TRUE(logged("recovered 2 job(s) from the journal"));
  ASSERT_TRUE(eventually([&] { return journal->calls().completed.size() == 2; }));
}

TEST_F(QueueTest, RecoveryKeepsTheNewest100FailedJobs) {
  auto journal = std::make_shared<ScriptedJournal>();
  tavro::queue::Recovered recovered;
  // 120 failures against a limit of 100: ids 1 to 20 are dropped, and 21 to 120 stay in their
  // order.
  for (std::int64_t id = 1; id <= 120; ++id) {
    recovered.failed.emplace_back(id, FailedJob{Job{id, "mail", id, 3}, "refused", id});
  }
  journal->recovered = recovered;
  auto q = make();
  q->set_journal(journal);
  ASSERT_TRUE(q->start_recovery(runtime.executor()));
  ASSERT_TRUE(eventually([&] { return !q->failed().empty(); }));
  const auto failed = q->failed();
  ASSERT_EQ(failed.size(), 100u);
  EXPECT_EQ(failed.front().first, 21);
  EXPECT_EQ(failed.back().first, 120);
}

TEST_F(QueueTest, AFailedRecoveryIsLoggedAndChangesNothing) {
  auto journal = std::make_shared<ScriptedJournal>();
  journal->recovered = std::unexpected(std::string("no such table: tavro_jobs"));
  auto q = make();
  q->set_journal(journal);
  // True means that recovery was started; its failure comes later and is only logged.
  ASSERT_TRUE(q->start_recovery(runtime.executor()));
  ASSERT_TRUE(eventually([] { return logged("recovery failed: no such table: tavro_jobs"); }));
  EXPECT_TRUE(q->failed().empty());
  EXPECT_FALSE(make()->start_recovery(runtime.executor()));  // no journal: nothing to recover
}

TEST_F(QueueTest, AFailingJobRunsAgainAfterItsBackoffThenFailsForGood) {
  auto journal = std::make_shared<ScriptedJournal>();
  auto q = make();
  q->set_journal(journal);
  // Two attempts in all, with a pause of 3 seconds between them.
  q->register_job("mail", {[r = runs](tavro::Ctx, json p) { return always_fails(r, p); }, 2, 3s});
  ASSERT_TRUE(q->start_runner(runtime.executor(), ctx.downgrade()));
  ASSERT_TRUE(q->push(runtime.executor(), "mail", "hello"));
  ASSERT_TRUE(eventually([&] { return time.waiting() == 1; }));
  EXPECT_EQ(time.requested(), std::vector<tavro::test::Duration>{3s});
  const auto now = time.now_ms()();
  // Read without polling, so the retry must be in the journal before the queue begins to sleep.
  // The tuple says that job 1 starts attempt 2 at now + 3,000 ms; the manual clock has not moved
  // since.
  EXPECT_EQ(
      journal->calls().retried,
      (std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>>{{1, 2, now + 3'000}}));
  time.release();
  ASSERT_TRUE(eventually([&] { return q->failed().size() == 1; }));
  const auto [id, failed] = q->failed().front();
  EXPECT_EQ(id, 1);
  EXPECT_EQ(failed.job.attempt, 2u);
  EXPECT_EQ(failed.error, "the mail server refused");
  // Waits again, because the queue's own list may show the failure before the journal is told.
  ASSERT_TRUE(eventually([&] { return journal->calls().failed.size() == 1; }));
  EXPECT_EQ(runs->size(), 2u);
}

TEST_F(QueueTest, PanicsAndUnknownNamesFailForGood) {
  auto q = make();
  // With a single attempt allowed, the first exception is final and no backoff is requested.
  q->register_job("explode", {[](tavro::Ctx, json p) { return panics(p); }, 1});
  ASSERT_TRUE(q->start_runner(runtime.executor(), ctx.downgrade()));
  EXPECT_FALSE(q->start_runner(runtime.executor(), ctx.downgrade()));
  ASSERT_TRUE(q->push(runtime.executor(), "explode", nullptr));
  ASSERT_TRUE(q->push(runtime.executor(), "nobody", nullptr));
  ASSERT_TRUE(eventually([&] { return q->failed().size() == 2; }));
  std::vector<std::string> errors;
  for (const auto& [id, f] : q->failed()) errors.push_back(f.error);
  // Sorted because the two jobs may fail in either order.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"no job is registered under `nobody`",
                                              "task panicked: boom"}));
}

}  // namespace
