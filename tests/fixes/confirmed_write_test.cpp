// The confirmed write on a real project folder: what is asked, what the user's answer does,
// the wait's end by time-out and by cancellation, and how the file is replaced.

#include "fixes/confirmed_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fixes/beneath.hpp"
#include "fixes/file_tools.hpp"
#include "project.hpp"
#include "support/test_server.hpp"
#include "tavro_test/eventually.hpp"

namespace tavro_mox::fixes {
namespace {

using records::FixMessage;
using records::FixMessageKind;
using records::WriteRequest;
namespace fs = std::filesystem;
using testing::Project;
using testing::run;
using testing::slurp;
using testing::tree;
using Result = std::expected<std::string, std::string>;

// A write started on the runtime, answered (or not) by the test.
struct Waiting {
  tavro::rt::JoinHandle<Result> task;

  Result result() {
    auto joined = run(task.join());
    if (!joined) throw std::runtime_error(joined.error().display());
    return std::move(*joined);
  }
};

Waiting start(Project& p, FsContext context, std::string path, std::string content) {
  const std::size_t before = p.pending.size();
  Waiting w{tavro::rt::spawn(
      testing::test_runtime().executor(),
      write_file_confirmed(std::move(context), std::move(path), std::move(content)))};
  EXPECT_TRUE(tavro::test::eventually([&] { return p.pending.size() > before; }));
  return w;
}

mode_t mode_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ConfirmedWrite, WithoutConfirmationWritesAtOnceAndSaysSo) {
  Project p;
  const std::string content = "<title>N\u00e9w</title>";
  EXPECT_EQ(run(write_file_confirmed(p.context(false), "index.html", content)),
            Result("Wrote 19 bytes to index.html"));
  EXPECT_EQ(slurp(p.root / "index.html"), content);
  EXPECT_EQ(p.lines(),
            (std::vector<FixMessage>{{FixMessageKind::write, "Wrote index.html (19 bytes)"}}));
  EXPECT_TRUE(p.requests().empty());
}

TEST(ConfirmedWrite, AsksWithTheWholeContentAndWritesWhatWasApproved) {
  Project p;
  // Longer than any preview would be, and with characters of several bytes.
  std::string content;
  for (int i = 0; i < 400; ++i) content += "l\u00efgne " + std::to_string(i) + "\n";
  auto w = start(p, p.context(true), "docs/./Read me.md", content);
  const auto asked = p.requests();
  (void)p.lines();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (WriteRequest{1, "docs/Read me.md", content.size(), content}));
  EXPECT_EQ(slurp(p.root / "docs/Read me.md"), "# Spaces");  // nothing before the answer
  EXPECT_TRUE(respond_write(p.pending, 1, true));
  EXPECT_EQ(w.result(), Result(fmt::format("Wrote {} bytes to docs/Read me.md", content.size())));
  EXPECT_EQ(slurp(p.root / "docs/Read me.md"), content);
  EXPECT_EQ(p.pending.size(), 0u);
}

TEST(ConfirmedWrite, TheLinesOfAnAskedWriteComeInOrder) {
  Project p;
  auto events = p.bus.subscriber("page");
  auto w = start(p, p.context(true), "a.txt", "x");
  EXPECT_TRUE(respond_write(p.pending, 1, true));
  ASSERT_TRUE(w.result());
  const auto queued = events->take();
  std::vector<std::string> names;
  for (const auto& e : queued) names.push_back(*e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ai:confirm", "ai:fix", "ai:fix"}));
  (void)p.lines();
}

TEST(ConfirmedWrite, ADeclinedOrUnansweredWriteWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(Project&)> answer;  // none: wait for the time-out
    const char* error;
    FixMessage line;
  };
  const std::vector<Case> cases = {
      {"declined",
       [](Project& p) { (void)respond_write(p.pending, 1, false); },
       "WRITE DECLINED by the user for src/app.js.",
       {FixMessageKind::tool, "Skipped src/app.js (declined)"}},
      {"timed out",
       nullptr,
       "WRITE NOT CONFIRMED for src/app.js (no response within 3 minutes).",
       {FixMessageKind::tool, "Timed out waiting for approval on src/app.js"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Project p;
    FsContext context = p.context(true);
    if (!c.answer) context.answer_wait = std::chrono::steady_clock::duration::zero();
    Waiting w{tavro::rt::spawn(testing::test_runtime().executor(),
                               write_file_confirmed(context, "src/app.js", "pwned"))};
    if (c.answer) {
      ASSERT_TRUE(tavro::test::eventually([&] { return p.pending.size() == 1; }));
      c.answer(p);
    }
    EXPECT_EQ(w.result(), Result(std::unexpected(c.error)));
    EXPECT_EQ(slurp(p.root / "src/app.js"), "console.log(1);");
    EXPECT_EQ(p.pending.size(), 0u);
    const auto lines = p.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (FixMessage{FixMessageKind::status,
                                    "Waiting for approval to write src/app.js\u2026"}));
    EXPECT_EQ(lines[1], c.line);
    // A late answer finds nothing and changes nothing.
    EXPECT_TRUE(respond_write(p.pending, 1, true));
    EXPECT_EQ(slurp(p.root / "src/app.js"), "console.log(1);");
  }
}

// The command that waits is cancelled (the page went away): the wait ends at once, the request
// is withdrawn and nothing is written.
TEST(ConfirmedWrite, CancellingTheWaitEndsItAndWritesNothing) {
  Project p;
  auto w = start(p, p.context(true), "src/app.js", "pwned");
  w.task.abort();
  auto joined = run(w.task.join());
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().is_cancelled());
  EXPECT_EQ(p.pending.size(), 0u);
  EXPECT_TRUE(respond_write(p.pending, 1, true));
  EXPECT_EQ(slurp(p.root / "src/app.js"), "console.log(1);");
  EXPECT_EQ(tree(p.root / "src"), std::vector<std::string>{"app.js"});
}

TEST(ConfirmedWrite, IdsCountFromOneAndKeepConcurrentWritesApart) {
  Project p;
  auto first = start(p, p.context(true), "one.txt", "1");
  auto second = start(p, p.context(true), "two.txt", "2");
  const auto asked = p.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].id, 1);
  EXPECT_EQ(asked[1].id, 2);
  // Answers for ids never handed out change nothing.
  for (std::int64_t id : {0, -1, 3, 99}) EXPECT_TRUE(respond_write(p.pending, id, true));
  EXPECT_EQ(p.pending.size(), 2u);
  EXPECT_TRUE(respond_write(p.pending, 2, true));
  EXPECT_TRUE(respond_write(p.pending, 1, false));
  EXPECT_FALSE(first.result());
  EXPECT_TRUE(second.result());
  EXPECT_FALSE(fs::exists(p.root / "one.txt"));
  EXPECT_EQ(slurp(p.root / "two.txt"), "2");
}

TEST(ConfirmedWrite, ReplacesTheFileKeepingItsModeAndLeavesNoTemporaryFile) {
  Project p;
  ::umask(022);
  ASSERT_TRUE(run(write_file_confirmed(p.context(), "run.sh", "#!/bin/sh\necho new\n")));
  EXPECT_EQ(mode_of(p.root / "run.sh"), 0755u);
  ASSERT_TRUE(run(write_file_confirmed(p.context(), "fresh/new.txt", "")));
  EXPECT_EQ(mode_of(p.root / "fresh/new.txt"), 0644u);
  EXPECT_EQ(slurp(p.root / "fresh/new.txt"), "");
  // A failed rename (the target is a folder) removes its temporary file again.
  EXPECT_EQ(run(write_file_confirmed(p.context(), "nested/a", "x")),
            Result(std::unexpected("cannot write file: Is a directory")));
  for (const std::string& name : tree(p.root)) {
    EXPECT_EQ(name.find(".mox-"), std::string::npos) << name;
  }
}

TEST(ConfirmedWrite, TheTemporaryNameIsHiddenBesideTheTargetAndNeverTheSame) {
  const std::string a = temporary_name("index.html");
  const std::string b = temporary_name("index.html");
  const std::string prefix = ".index.html.mox-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(a.starts_with(prefix)) << a;
  EXPECT_TRUE(a.ends_with(".tmp")) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tavro_mox::fixes
