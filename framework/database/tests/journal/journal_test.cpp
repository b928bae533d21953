// The queue's journal in a real SQLite file: what it keeps and hands back, and a job that
// survives the kill of its process between the journal and the channel.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "tavro/queue.hpp"
#include "tavro_db/job_journal.hpp"
#include "tavro_test/manual_time.hpp"
#include "tavro_test/sqlite_fixture.hpp"
#include "tavro_test/subprocess.hpp"

namespace tavro_db {
namespace {

using nlohmann::json;
using tavro::queue::FailedJob;
using tavro::queue::Job;
using tavro::test::eventually;

// The parameters are taken by value, so the coroutine frame owns the payload and a share of the
// counter and the slot for as long as the task runs, whatever happens to the handler that made it.
tavro::rt::Task<std::expected<void, std::string>> count_run(std::shared_ptr<std::atomic<int>> runs,
                                                            std::shared_ptr<json> seen,
                                                            json payload) {
  *seen = std::move(payload);
  // Raised only after the payload is stored: the test polls this atomic from its own thread and
  // reads the plain json once it sees 1, so the increment is what publishes that write.
  ++*runs;
  co_return std::expected<void, std::string>{};
}

class Journal : public testing::SqliteTest {
 protected:
  // Throws instead of using ASSERT_TRUE, which returns without a value and so compiles only in
  // void functions; GoogleTest reports the exception as a failure of the running test.
  std::shared_ptr<jobs::DatabaseJournal> open_journal(const Database& db) {
    auto journal = run(jobs::DatabaseJournal::open(db));
    if (!journal) throw std::runtime_error(journal.error().display());
    return *journal;
  }
};

TEST_F(Journal, KeepsUnfinishedJobsUntilTheyEndAndTheNewestHundredFailures) {
  const Database db = open();
  auto journal = open_journal(db);
  const auto first = run(journal->append("mail", json{{"to", "a"}}, 1'000));
  const auto second = run(journal->append("report", json::array({1, 2}), 2'000));
  const auto third = run(journal->append("mail", nullptr, 3'000));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*second, *first + 1);
  // From here the three jobs part ways: the second waits for attempt 2 at 9'000, the first is
  // done, the third has failed. Recovery must show the last two and no trace of the first.
  ASSERT_TRUE(run(journal->retry(*second, 2, 9'000)));
  ASSERT_TRUE(run(journal->complete(*first)));
  ASSERT_TRUE(
      run(journal->fail(*third, FailedJob{Job{*third, "mail", nullptr, 3}, "refused", 4'000})));

  auto recovered = run(journal->recover());
  ASSERT_TRUE(recovered) << recovered.error();
  ASSERT_EQ(recovered->pending.size(), 1u);
  const auto& pending = recovered->pending[0];
  EXPECT_EQ(pending.id, *second);
  EXPECT_EQ(pending.name, "report");
  EXPECT_EQ(pending.payload, json::array({1, 2}));
  EXPECT_EQ(pending.attempt, 2u);
  EXPECT_EQ(pending.due_ms, 9'000);
  ASSERT_EQ(recovered->failed.size(), 1u);
  EXPECT_EQ(recovered->failed[0].first, *third);
  EXPECT_EQ(recovered->failed[0].second.error, "refused");
  EXPECT_EQ(recovered->failed[0].second.job.attempt, 3u);

  // With "refused" from above that makes 106 failures. Dropping it and bulk 0 to 4 leaves payloads
  // 5 to 104, a hundred entries, oldest first.
  for (std::int64_t i = 0; i < 105; ++i) {
    auto id = run(journal->append("bulk", i, 10'000 + i));
    ASSERT_TRUE(id);
    ASSERT_TRUE(run(journal->fail(*id, FailedJob{Job{*id, "bulk", i, 1}, "no", 10'000 + i})));
  }
  recovered = run(journal->recover());
  ASSERT_TRUE(recovered);
  ASSERT_EQ(recovered->failed.size(), tavro::queue::kFailedKept);
  EXPECT_EQ(recovered->failed.front().second.job.payload, 5);  // the oldest six are gone
  EXPECT_EQ(recovered->failed.back().second.job.payload, 104);
}

TEST_F(Journal, AJobKilledBetweenTheJournalAndTheSendRunsOnceAfterTheRestart) {
  const std::string file = (dir / "test.db").string();
  {
    tavro_test::Child child({tavro_test::self_exe(), "--child", "push", file}, {});
    const auto line = child.read_line();
    // The child prints this line after its append has returned, so reading it first ensures that
    // the kill cannot come before the row is written. The id is 1 because the file is new.
    ASSERT_EQ(line, "journaled 1");
    ::kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
  }

  const Database db = open();
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto seen = std::make_shared<json>();
  auto handler = [runs, seen](tavro::Ctx, json payload) { return count_run(runs, seen, payload); };
  const tavro::Ctx ctx = tavro::Ctx::seal(tavro::Container{});
  {
    tavro::queue::Queue queue;
    queue.set_journal(open_journal(db));
    queue.register_job("mail", {handler});
    // The context is declared outside this block and so outlives the queue, whose runner gets just
    // the downgraded handle.
    ASSERT_TRUE(queue.start_runner(runtime.executor(), ctx.downgrade()));
    ASSERT_TRUE(queue.start_recovery(runtime.executor()));
    ASSERT_TRUE(eventually([&] { return runs->load() == 1; }));
    EXPECT_EQ(*seen, json({{"to", "ada@example.org"}}));
    // Polled separately, because the counter rises inside the handler, before the queue can learn
    // the result and clear the row.
    ASSERT_TRUE(eventually([&] { return rows(db, "SELECT id FROM tavro_jobs").empty(); }));
  }
  // A later start finds nothing left to do.
  auto again = run(open_journal(db)->recover());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->pending.empty());
  EXPECT_EQ(runs->load(), 1);
}

}  // namespace
}  // namespace tavro_db
