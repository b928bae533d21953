// The SQL texts of change capture: trigger names, quoting, per-driver statements and the tables
// that get triggers.

#include "tavro_db/capture_sql.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tavro_db::capture {
namespace {

TEST(TriggerName, PlainUpToSixtyBytesThenHashed) {
  EXPECT_EQ(trigger_name("projects", "INSERT"), "_tavro_projects_insert");
  // "_tavro_" (7) + table + "_update" (7) = 60 bytes exactly with a 46-byte table.
  const std::string fits(46, 't');
  EXPECT_EQ(trigger_name(fits, "UPDATE"), "_tavro_" + fits + "_update");
  const std::string longer(47, 't');
  const std::string hashed = trigger_name(longer, "UPDATE");
  EXPECT_EQ(hashed, fmt::format("_tavro_{:016x}_update", fnv1a64(longer)));
  EXPECT_EQ(hashed.size(), 7u + 16u + 7u);
}

TEST(TriggerName, Fnv1aMatchesTheStandardVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(Quote, DoublesTheDriversQuoteCharacter) {
  EXPECT_EQ(quote(Driver::Sqlite, "we\"ird"), "\"we\"\"ird\"");
  EXPECT_EQ(quote(Driver::Postgres, "plain"), "\"plain\"");
  EXPECT_EQ(quote(Driver::Mysql, "we`ird"), "`we``ird`");
  EXPECT_EQ(literal("it's"), "'it''s'");
}

TEST(TriggerStatements, CountsAndTextsPerDriver) {
  const auto sqlite = trigger_statements(Driver::Sqlite, "projects");
  ASSERT_EQ(sqlite.size(), 3u);
  EXPECT_EQ(sqlite[0],
            "CREATE TRIGGER IF NOT EXISTS \"_tavro_projects_insert\" AFTER INSERT ON \"projects\" "
            "BEGIN INSERT INTO _tavro_changes (table_name, version) VALUES ('projects', 1) ON "
            "CONFLICT(table_name) DO UPDATE SET version = version + 1; END");

  const auto mysql = trigger_statements(Driver::Mysql, "projects");
  ASSERT_EQ(mysql.size(), 6u);
  EXPECT_EQ(mysql[0], "DROP TRIGGER IF EXISTS `_tavro_projects_insert`");
  EXPECT_EQ(mysql[5],
            "CREATE TRIGGER `_tavro_projects_delete` AFTER DELETE ON `projects` FOR EACH ROW "
            "INSERT INTO _tavro_changes (table_name, version) VALUES ('projects', 1) ON "
            "DUPLICATE KEY UPDATE version = version + 1");

  const auto pg = trigger_statements(Driver::Postgres, "projects");
  ASSERT_EQ(pg.size(), 2u);
  EXPECT_EQ(pg[0], "DROP TRIGGER IF EXISTS _tavro_changes ON \"projects\"");
  EXPECT_EQ(pg[1],
            "CREATE TRIGGER _tavro_changes AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON "
            "\"projects\" FOR EACH STATEMENT EXECUTE FUNCTION _tavro_notify()");
}

TEST(Watched, SkipsTheLibrarysAndFrameworksTables) {
  const auto kept =
      watched({"tavro_jobs_archive", "projects", "_tavro_changes", "_tavro_migrations",
               "sqlite_sequence", "_sqlx_migrations", "tavro_jobs", "tavro_outbox",
               "tavro_failed_jobs", "tavro_backend_cache", "tavro_outbox_failed", "alerts"});
  EXPECT_EQ(kept, (std::vector<std::string>{"alerts", "projects", "tavro_jobs_archive"}));
}

}  // namespace
}  // namespace tavro_db::capture
