// Writes the database refuses: a write another connection holds the lock for past the busy wait
// is `busy`, and says so in the sentence a caller shows; any other failure is `none` and says its
// own text; a unit that skips failing statements goes past the second kind, not the first.

#include "sqlite_fixture.hpp"

namespace tavro_db {
namespace {

class Refusals : public testing::SqliteTest {};

TEST_F(Refusals, AWriteHeldOffPastTheBusyWaitIsBusyAndOtherFailuresAreNot) {
  auto db = open();
  ASSERT_TRUE(run(db.pool().execute_script("CREATE TABLE t (id INTEGER)")));
  auto other = open();
  auto holder = run(other.pool().begin());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(run(holder->execute("INSERT INTO t VALUES (1)")));

  auto refused = run(db.pool().execute("INSERT INTO t VALUES (2)"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().condition(), Condition::busy) << refused.error().display();
  EXPECT_TRUE(refused.error().refuses_writes());
  EXPECT_EQ(not_saved(refused.error()), "could not be saved: the database is busy");
  EXPECT_FALSE(skip_unless_refused(refused));
  ASSERT_TRUE(run(holder->rollback()));

  auto missing = run(db.pool().execute("INSERT INTO missing VALUES (1)"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().condition(), Condition::none);
  EXPECT_EQ(not_saved(missing.error()), "could not be saved: " + missing.error().display());
  EXPECT_TRUE(skip_unless_refused(missing));
  EXPECT_TRUE(skip_unless_refused(run(db.pool().execute("INSERT INTO t VALUES (3)"))));
}

}  // namespace
}  // namespace tavro_db
