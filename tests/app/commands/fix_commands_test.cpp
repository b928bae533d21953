// The fix commands as the page calls them: the project's stored folder, the stored settings and
// the registry of pending writes come from the application's providers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/providers.hpp"
#include "fixes/agent.hpp"
#include "fixes/confirmed_write.hpp"
#include "records/fix.hpp"
#include "records/projects.hpp"
#include "support/reports_fixture.hpp"
#include "tavro/rt/task.hpp"
#include "tavro_test/eventually.hpp"

namespace tavro_mox::app {
namespace {

namespace fs = std::filesystem;

// Fixture that swaps the base's context for one holding the database, an event bus and the
// services of PendingWritesProvider. Commands called through ctx and the tests' own lookups of
// PendingWrites therefore meet in one registry.
class FixCommands : public testing::ReportsTest {
 protected:
  FixCommands() {
    tavro::Container c;
    c.bind(std::make_shared<tavro_db::Database>(*db));
    c.bind(std::make_shared<tavro::event::EventBus>(bus));
    PendingWritesProvider().register_services(c);
    // Every binding has to be made before this point, because sealing takes the container over by
    // move.
    ctx = tavro::Ctx::seal(std::move(c));
    // The checkout starts as a real, empty folder, which the refusal test relies on when it checks
    // that nothing was written.
    fs::create_directory(project);
  }

  std::int64_t add_project(const std::string& local_path) {
    return answer<records::Project>("create_project",
                                    args("Site", "https://a.example/", local_path))
        .id;
  }
  void confirm_writes(bool on) {
    set_row(std::string(R"({"confirm_writes":)") + (on ? "true" : "false") + "}");
  }
  // A call that succeeds gives a fixed text instead of an error, so an unexpected success shows up
  // as a plain mismatch in EXPECT_EQ.
  std::string failure(std::string_view command, tavro::Bytes arguments) {
    auto got = call(command, std::move(arguments));
    return got ? std::string("(no failure)") : got.error().display();
  }
  std::size_t confirm_requests() {
    std::size_t n = 0;
    for (const auto& e : events->take()) n += *e.name == "ai:confirm" ? 1 : 0;
    return n;
  }

  tavro::event::EventBus bus = tavro::event::EventBus::with_batch_window({});
  // Initialised from bus, so it must stay declared after it.
  std::shared_ptr<tavro::event::Subscriber> events = bus.subscriber("page");
  fs::path project = folder.path() / "checkout";
};

TEST_F(FixCommands, SaveGeneratedWritesIntoTheTrimmedProjectFolder) {
  // With confirmation on, the save would wait for an answer, and nothing in this test gives one.
  confirm_writes(false);
  const std::int64_t id = add_project("  " + project.string() + " \n");
  EXPECT_EQ(answer<std::string>("save_generated", args(id, "public/llms.txt", "# Site\n")),
            "Wrote 7 bytes to public/llms.txt");
  // Read through the clean path, so this succeeds only if the spaces and the newline around the
  // stored path were dropped. The fixture made no public folder, so the save has to create it.
  std::ifstream in(project / "public/llms.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Site\n");
}

TEST_F(FixCommands, SaveGeneratedRefusesWithoutAFolderOrOutsideIt) {
  // Confirmation is on so that a request sent before the path checks would be counted below.
  confirm_writes(true);
  const std::int64_t blank = add_project("   ");
  const std::int64_t real = add_project(project.string());
  const std::string none(fixes::kNoLocalPath);
  struct Case {
    const char* what;
    std::int64_t id;
    const char* path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"no project", 0, "llms.txt", none},
           {"a project without a row", 9999, "llms.txt", none},
           {"a blank folder", blank, "llms.txt", none},
           {"a parent step", real, "../llms.txt", "path escapes the project folder"},
           {"an absolute path outside", real, "/etc/hosts", "path escapes the project folder"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure("save_generated", args(c.id, c.path, "x")), c.error);
    EXPECT_EQ(confirm_requests(), 0u);  // nothing was asked
  }
  EXPECT_TRUE(fs::is_empty(project));
}

TEST_F(FixCommands, ADeclinedSaveWritesNothing) {
  confirm_writes(true);
  const std::int64_t id = add_project(project.string());
  const tavro::command::Command* save = registry.find("save_generated");
  // The save runs as its own task because it finishes only after an answer, which this thread has
  // to send.
  auto task = tavro::rt::spawn(runtime.executor(), save->call(ctx, args(id, "llms.txt", "x")));
  const auto pending = provide(For<fixes::PendingWrites>{}, ctx);
  // The write must be registered before it is answered: an early answer would find nothing to
  // settle, and the join would then wait without end.
  ASSERT_TRUE(tavro::test::eventually([&] { return pending.size() == 1; }));
  // MessagePack for [1, false]: the first write of a fresh registry has id 1, and false declines
  // it. The single byte 0xc0 is nil.
  EXPECT_EQ(call("respond_write", {0x92, 0x01, 0xc2}), tavro::command::Outcome(tavro::Bytes{0xc0}));
  auto outcome = run(task.join()).value();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "WRITE DECLINED by the user for llms.txt.");
  EXPECT_FALSE(fs::exists(project / "llms.txt"));
  // An answer for a write that waits no more is no error.
  EXPECT_EQ(call("respond_write", {0x92, 0x01, 0xc3}), tavro::command::Outcome(tavro::Bytes{0xc0}));
}

TEST_F(FixCommands, AWaitingWriteHandsItsWholeContentUntilItIsAnswered) {
  confirm_writes(true);
  const std::int64_t id = add_project(project.string());
  // 7 + 4000 + 1 = 4008 characters, long enough that a shortened copy would not compare equal.
  const std::string content = "# Site\n" + std::string(4000, 'x') + "\n";
  const tavro::command::Command* save = registry.find("save_generated");
  auto task = tavro::rt::spawn(runtime.executor(), save->call(ctx, args(id, "llms.txt", content)));
  const auto pending = provide(For<fixes::PendingWrites>{}, ctx);
  ASSERT_TRUE(tavro::test::eventually([&] { return pending.size() == 1; }));
  EXPECT_EQ(answer<std::string>("pending_write", args(1)), content);
  EXPECT_EQ(failure("pending_write", args(2)), std::string(fixes::kNoLongerPending));
  EXPECT_EQ(call("respond_write", {0x92, 0x01, 0xc2}), tavro::command::Outcome(tavro::Bytes{0xc0}));
  // Joining first makes sure the save has ended before its id is looked up again.
  ASSERT_FALSE(run(task.join()).value());
  EXPECT_EQ(failure("pending_write", args(1)), std::string(fixes::kNoLongerPending));
}

TEST_F(FixCommands, RunFixWithoutAKeyFailsAtOnce) {
  // MessagePack for [0, "hi", []]: no project, a short prompt and an empty history. This test
  // stores no settings, so there is no key to find.
  EXPECT_EQ(failure("run_fix", {0x93, 0x00, 0xa2, 'h', 'i', 0x90}), std::string(fixes::kNoKey));
  EXPECT_TRUE(events->take().empty());
}

}  // namespace
}  // namespace tavro_mox::app
