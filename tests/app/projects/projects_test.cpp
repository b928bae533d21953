// The project commands against a migrated database: list, create, update and delete with the
// rows the project owns.

#include "app/projects.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/settings_fixture.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/container.hpp"

namespace tavro_mox::app {
namespace {

using tavro::codec::msgpack::Writer;

// Calls the project commands with MessagePack arguments and checks both the decoded answers and
// the rows left in the database. ProjectCommands encodes arguments and decodes records;
// ProjectDelete builds on it and fills the tables for two projects and for project id 0, so that a
// deletion can be seen to take one owner's rows and spare the others. Ids are not looked up: the
// tests count on a new database numbering projects from 1 in the order of creation.
class ProjectCommands : public testing::CommandTest {
 protected:
  static tavro::Bytes strings(std::initializer_list<std::string_view> values,
                              std::optional<std::int64_t> id = std::nullopt) {
    tavro::Bytes out;
    Writer w(out);
    // The count stands before the elements and so has to include the id, which goes first:
    // strings({"Renamed", "", ""}, 1) is an array of four.
    w.write_array_header(values.size() + (id ? 1 : 0));
    if (id) w.write_int(*id);
    for (auto v : values) w.write_str(v);
    return out;
  }

  records::Project create_ok(std::string_view name) {
    auto created = call("create_project", strings({name, "https://a.example/", "/src"}));
    // Throws because ASSERT macros cannot be used in a function that returns a value; GoogleTest
    // reports the exception as a failure.
    if (!created) throw std::runtime_error(created.error().display());
    return tavro::codec::msgpack::read<records::Project>(*created).value();
  }

  std::vector<records::Project> listed() {
    // 0x90 is an empty MessagePack array: the command takes no arguments.
    auto answer = call("list_projects", {0x90});
    if (!answer) throw std::runtime_error(answer.error().display());
    return tavro::codec::msgpack::read<std::vector<records::Project>>(*answer).value();
  }
};

TEST_F(ProjectCommands, CreateListUpdate) {
  EXPECT_TRUE(listed().empty());

  const records::Project first = create_ok("  Spaced name ");
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(first.name, "  Spaced name ");  // stored as received; only the check trims
  EXPECT_EQ(first.site_url, "https://a.example/");
  EXPECT_EQ(first.local_path, "/src");
  // The creation time is the database's.
  auto stored_time = run(db->pool().fetch_all("SELECT created_at FROM projects WHERE id = 1"));
  EXPECT_EQ(first.created_at, stored_time.value().front().text(0).value());

  const records::Project second = create_ok("Second");
  auto all = listed();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], second);  // highest id first
  EXPECT_EQ(all[1], first);

  // Empty strings are values like any other: they replace the stored address and path and do not
  // mean "leave as it is".
  auto updated = call("update_project", strings({"Renamed", "", ""}, first.id));
  ASSERT_TRUE(updated) << updated.error().display();
  // 0xc0 is MessagePack's nil, the answer of a command that returns nothing.
  EXPECT_EQ(*updated, tavro::Bytes{0xc0});
  EXPECT_EQ(listed()[1].name, "Renamed");
  EXPECT_EQ(listed()[1].site_url, "");

  // An id that names no project changes nothing and is no error.
  EXPECT_TRUE(call("update_project", strings({"Ghost", "", ""}, 99)));
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(ProjectCommands, BlankNamesAreRefusedAndNothingIsWritten) {
  // U+3000 is the ideographic space, so the check for a blank name has to know more than ASCII
  // white space.
  for (std::string_view name : {"", "   ", "\t\n", "\u3000"}) {
    auto created = call("create_project", strings({name, "u", "p"}));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().display(), "Project name is required.");
  }
  EXPECT_TRUE(listed().empty());
  const records::Project p = create_ok("Kept");
  auto updated = call("update_project", strings({" ", "x", "y"}, p.id));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().display(), "Project name is required.");
  // Compares the whole record, so a refused update may not have changed the address or path
  // either.
  EXPECT_EQ(listed().front(), p);

  // One string where three are expected fails while the arguments are decoded, before the name is
  // looked at; hence the check of the error's variant and not of its text.
  auto undecodable = call("create_project", strings({"only one"}));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().variant(), tavro::Error::Variant::Decode);
}

class ProjectDelete : public ProjectCommands {
 protected:
  // Rows in every table for projects 1 and 2 and for no project (0).
  void SetUp() override {
    // These two get the ids 1 and 2 that the loop below writes into the other tables.
    create_ok("One");
    create_ok("Two");
    for (int p : {0, 1, 2}) {
      const std::string id = std::to_string(p);
      // The order matters. last_insert_rowid() is the new crawl just for the statement that
      // follows it; later statements find the crawl and the citation as the highest id, which is
      // the row of this round.
      exec("INSERT INTO crawls (project_id, seed_url) VALUES (" + id + ", 's');"
           "INSERT INTO crawl_pages (crawl_id, url) VALUES (last_insert_rowid(), 'p');"
           "INSERT INTO link_plans (project_id, crawl_id) VALUES (" + id +
           ", (SELECT MAX(id) FROM crawls));"
           "INSERT INTO alerts (project_id, url, kind, message) VALUES (" + id + ", 'u', 'k', 'm');"
           "INSERT INTO monitors (project_id, url) VALUES (" + id + ", 'u');"
           "INSERT INTO probe_schedules (project_id, url, query) VALUES (" + id + ", 'u', 'q');"
           "INSERT INTO citations (project_id, url, query, engine) VALUES (" + id + ", 'u', 'q', 'e');"
           "INSERT INTO gap_reports (project_id, url, competitor_url) VALUES (" + id + ", 'u', 'c');"
           "INSERT INTO bot_visits (project_id, day, bot) VALUES (" + id + ", '2026-01-01', 'b');"
           "INSERT INTO run_log (project_id, kind, status, started_at) VALUES (" + id + ", 'tick', 'ok', 0);"
           "INSERT INTO reports (project_id, url) VALUES (" + id + ", 'u');"
           // A probe's hosts, which count it by host (voice_host_days), and its count by day.
           "INSERT INTO citation_hosts (citation_id, project_id, day, engine, mentioned, host) "
           "VALUES ((SELECT MAX(id) FROM citations), " + id + ", 20000, 'e', 0, 'h.test');"
           "INSERT INTO voice_days (project_id, day, engine, mentioned, query, replies) VALUES ("
           + id + ", 20000, 'e', 0, 'q', 1);");
    }
  }
  // How many rows of the project remain across the owned tables.
  std::int64_t owned(int p) {
    const std::string id = std::to_string(p);
    // crawl_pages has no project column, so its rows are counted through the crawls they belong
    // to.
    std::int64_t n = count(
        "SELECT COUNT(*) FROM crawl_pages WHERE crawl_id IN (SELECT id FROM "
        "crawls WHERE project_id = "
        + id + ")");
    for (const char* table : {"link_plans", "crawls", "alerts", "monitors", "probe_schedules",
                              "citations", "gap_reports", "bot_visits", "run_log", "reports"}) {
      n += count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE project_id = " + id);
    }
    return n;
  }
  // SetUp gives each owner one row per table: one in crawl_pages and one in each of the ten tables
  // listed in owned(). citation_hosts and voice_days are not part of this sum; the test that reads
  // the schema covers them.
  static constexpr std::int64_t kRowsPerProject = 11;
};

TEST_F(ProjectDelete, CascadeRemovesOnlyTheProjectsRows) {
  ASSERT_EQ(owned(1), kRowsPerProject);
  // 0x91 0x01 is an array of one element, the id 1.
  auto deleted = call("delete_project", {0x91, 0x01});
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(*deleted, tavro::Bytes{0xc0});
  EXPECT_EQ(owned(1), 0);
  EXPECT_EQ(owned(2), kRowsPerProject);
  EXPECT_EQ(owned(0), kRowsPerProject);
  // owned(1) cannot see a page whose crawl is gone, so the pages are also counted as a whole:
  // three were inserted and two must remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM crawl_pages"), 2);
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed().front().name, "Two");
  EXPECT_EQ(keychain->writes(), 0u) << "no token stored, no keychain change";

  // Ids below 1 name no project: the rows of no project stay.
  for (const tavro::Bytes& args : {tavro::Bytes{0x91, 0x00}, tavro::Bytes{0x91, 0xff}}) {
    // 0x00 is the id 0 and 0xff is -1 in MessagePack. Both calls succeed without deleting
    // anything.
    EXPECT_TRUE(call("delete_project", args));
  }
  EXPECT_EQ(owned(0), kRowsPerProject);
}

// Every table with a `project_id` column, as the migrated schema has it: the fixture holds rows
// of projects 1 and 2 in each (a new table needs its row in `SetUp` above), and deleting project
// 1 leaves none of its rows and every row of project 2, so a table project deletion forgets
// fails here.
TEST_F(ProjectDelete, EveryTableWithAProjectColumnLosesTheProjectsRowsAlone) {
  std::vector<std::string> tables;
  // Asks SQLite for the columns of each table, so the list follows the schema and needs no upkeep
  // here.
  auto rows = run(db->pool().fetch_all(
      "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND EXISTS "
      "(SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'project_id') ORDER BY m.name"));
  ASSERT_TRUE(rows) << rows.error().display();
  for (const auto& row : *rows) tables.push_back(row.text(std::size_t{0}).value());
  ASSERT_FALSE(tables.empty());
  const auto of = [this](const std::string& table, int project) {
    return count("SELECT COUNT(*) FROM " + table
                 + " WHERE project_id = " + std::to_string(project));
  };
  for (const std::string& table : tables) {
    // Without rows beforehand, finding none after the deletion would prove nothing.
    ASSERT_GT(of(table, 1), 0) << "the fixture has no row of project 1 in " << table;
    ASSERT_GT(of(table, 2), 0) << "the fixture has no row of project 2 in " << table;
  }
  ASSERT_TRUE(call("delete_project", {0x91, 0x01}));
  for (const std::string& table : tables) {
    EXPECT_EQ(of(table, 1), 0) << table << " keeps rows of the deleted project";
    EXPECT_GT(of(table, 2), 0) << table << " lost rows of another project";
  }
}

TEST_F(ProjectDelete, AFailingStatementLeavesEveryRow) {
  // The trigger fails the deletion at one table. Whatever was deleted from other tables before
  // that point has to come back, so the statements must share one transaction.
  exec(
      "CREATE TRIGGER keep_reports BEFORE DELETE ON reports BEGIN SELECT RAISE(ABORT, 'reports "
      "are kept'); END;");
  auto deleted = call("delete_project", {0x91, 0x01});
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().display().find("reports are kept"), std::string::npos);
  EXPECT_EQ(owned(1), kRowsPerProject);
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(ProjectDelete, SearchConsoleTokenGoesWithTheProject) {
  EXPECT_EQ(project_token_account(7), "gsc_refresh_token_p7");
  keychain->put_raw("com.tavro.mox", "gsc_refresh_token_p1", "refresh");
  keychain->put_raw("com.tavro.mox", "gsc_refresh_token_p2", "other");

  // Makes erasing fail and lets other keychain operations through, as nullopt means no fault.
  keychain->set_fault([](tavro::platform::keychain::MemoryKeychain::Op op, std::string_view) {
    return op == tavro::platform::keychain::MemoryKeychain::Op::erase
               ? std::optional(tavro::platform::keychain::Error::platform_failure("locked"))
               : std::nullopt;
  });
  auto refused = call("delete_project", {0x91, 0x01});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "could not remove the Keychain item: Platform secure storage failure: locked");
  // The database comes first and the keychain second: the call reports an error although the rows
  // are already gone.
  EXPECT_EQ(owned(1), 0) << "the rows stay deleted";

  keychain->set_fault(nullptr);
  // The project no longer exists at this point, so the command must not stop early when it finds
  // no row, or the token would stay behind.
  ASSERT_TRUE(call("delete_project", {0x91, 0x01}));  // a second call tries the keychain again
  EXPECT_EQ(item("gsc_refresh_token_p1"), std::nullopt);
  EXPECT_EQ(item("gsc_refresh_token_p2"), "other");
}

}  // namespace
}  // namespace tavro_mox::app
