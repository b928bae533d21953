// The confirmed write on a real project folder: what is asked, what the user's answer does,
// the wait's end by time-out and by cancellation, and how the file is replaced.

#include "fixes/confirmed_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "fixes/beneath.hpp"
#include "fixes/file_tools.hpp"
#include "fixes/sandbox.hpp"
#include "project.hpp"
#include "support/test_server.hpp"
#include "tavro/text.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/file_size_limit.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/subprocess.hpp"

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

// ---- what the approval is asked with -------------------------------------------------------

// The request says what the write does without carrying all of it: a bounded preview (the
// first 1500 characters), the size in bytes and lines, the hidden characters of the whole
// content, and for a replaced file its size and the change as hunks. The whole content is
// there by id while the write waits, and no longer once it does not.
TEST(ConfirmedWrite, AsksWithABoundedPreviewAndHandsTheWholeContentByIdWhileItWaits) {
  Project p;
  std::string content;
  for (int i = 0; i < 400; ++i) content += "l\u00efgne " + std::to_string(i) + "\n";
  content += "tail\u202e\n";
  auto w = start(p, p.context(true), "docs/./Read me.md", content);
  const auto asked = p.asked(1);
  ASSERT_EQ(asked.size(), 1u);
  const WriteRequest& r = asked[0];
  EXPECT_EQ(r.id, 1);
  EXPECT_EQ(r.path, "docs/Read me.md");
  EXPECT_EQ(r.bytes, content.size());
  EXPECT_EQ(r.preview, std::string(tavro::text::first_chars(content, 1500)) + "\n\u2026");
  EXPECT_FALSE(r.whole);
  EXPECT_EQ(r.lines, 401u);
  EXPECT_EQ(r.hidden, 1u);
  EXPECT_TRUE(r.replaces);
  EXPECT_EQ(r.old_bytes, 8u);  // "# Spaces"
  ASSERT_TRUE(r.compared);
  ASSERT_FALSE(r.hunks.empty());
  EXPECT_EQ(r.hunks[0].lines[0], (records::DiffLine{records::DiffLineKind::removed, "# Spaces"}));
  EXPECT_EQ(pending_write(p.pending, 1), Result(content));
  EXPECT_EQ(slurp(p.root / "docs/Read me.md"), "# Spaces");  // nothing before the answer
  EXPECT_TRUE(respond_write(p.pending, 1, true));
  EXPECT_EQ(w.result(), Result(fmt::format("Wrote {} bytes to docs/Read me.md", content.size())));
  EXPECT_EQ(slurp(p.root / "docs/Read me.md"), content);
  EXPECT_EQ(pending_write(p.pending, 1).error(), kNoLongerPending);
  EXPECT_EQ(pending_write(p.pending, 0).error(), kNoLongerPending);
}

// A write larger than the approval can show is refused at once, before anything is asked, with
// a line of its own in the activity.
TEST(ConfirmedWrite, AWriteTooLargeToReviewIsRefusedBeforeAsking) {
  Project p;
  const std::string big(kMaxReviewBytes + 1, 'x');
  const std::string error = fmt::format(
      "WRITE REFUSED for big.txt: {} bytes is more than the 2 MiB that can be reviewed before "
      "writing.",
      big.size());
  EXPECT_EQ(run(write_file_confirmed(p.context(true), "big.txt", big)),
            Result(std::unexpected(error)));
  // The run shows the refusal as a failure of its own, the one event; nothing was asked.
  const auto sent = p.events->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].name, "ai:fix");
  EXPECT_EQ(tavro::codec::msgpack::read<FixMessage>(*sent[0].payload).value(),
            (FixMessage{FixMessageKind::failed, error}));
  EXPECT_EQ(p.pending.size(), 0u);
  EXPECT_EQ(slurp(p.root / "big.txt"), std::string(300001, 'x'));
  // Exactly the limit is asked about.
  auto w = start(p, p.context(true), "big.txt", std::string(kMaxReviewBytes, 'y'));
  EXPECT_EQ(p.asked(1).size(), 1u);
  EXPECT_TRUE(respond_write(p.pending, 1, false));
  (void)w.result();
}

// A name that would read as another in the dialog, or that no rename can give, is refused
// before the user is asked; one with a zero-width character is asked about (the dialog marks it).
TEST(ConfirmedWrite, NamesThatReadAsOthersAreRefusedBeforeAsking) {
  const std::string hidden(kHiddenName);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"notes\u202etxt.sh", hidden},
      {"README.md\n\n(already reviewed)", hidden},
      {"carriage\rreturn.txt", hidden},
      {"tab\tname.txt", hidden},
      {"docs/\u2066isolate\u2069/a.md", hidden},
      {"mark\u200f.md", hidden},
      {"line\u2028break.md", hidden},
      {"esc\x1b[2J.md", hidden},
  };
  for (const auto& [name, error] : refused) {
    SCOPED_TRACE(name);
    Project p;
    EXPECT_EQ(run(write_file_confirmed(p.context(true), name, "x")),
              Result(std::unexpected(error)));
    EXPECT_TRUE(p.requests().empty());
  }
  Project p;
  auto w = start(p, p.context(true), "zero\u200bwidth.md", "x");
  EXPECT_EQ(p.asked(1).size(), 1u);
  EXPECT_TRUE(respond_write(p.pending, 1, true));
  EXPECT_TRUE(w.result());
  EXPECT_EQ(slurp(p.root / "zero\u200bwidth.md"), "x");
}

// Names up to the longest the file system takes are written whole, the temporary file's name
// cut to fit; a longer one is refused before anything is asked.
TEST(ConfirmedWrite, NamesUpToTheFileSystemsLongestAreWritten) {
  Project p;
  for (const std::size_t length : {200u, 228u, 240u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    EXPECT_EQ(run(write_file_confirmed(p.context(false), name, "x")),
              Result(fmt::format("Wrote 1 bytes to {}", name)));
    EXPECT_EQ(slurp(p.root / name), "x");
  }
  // In a folder the write creates, too.
  const std::string deep = "made/" + std::string(250, 'd');
  EXPECT_TRUE(run(write_file_confirmed(p.context(false), deep, "x")));
  for (const std::string& name : tree(p.root)) {
    EXPECT_EQ(name.find(".mox-"), std::string::npos) << name;
  }
}

// A replaced file keeps its permission bits, but not the set-user-id, set-group-id and sticky
// ones; a private file's new content is never readable by others, not even while it is written.
TEST(ConfirmedWrite, TheReplacedFilesModeHoldsFromTheFirstByteWithoutItsSetIdBits) {
  Project p;
  const mode_t saved = ::umask(0);
  tavro::test::write_text(p.root / "tool", "#!/bin/sh\n");
  ::chmod((p.root / "tool").c_str(), 06755);
  ASSERT_TRUE(run(write_file_confirmed(p.context(), "tool", "#!/bin/sh\necho new\n")));
  EXPECT_EQ(mode_of(p.root / "tool"), 0755u);

  tavro::test::write_text(p.root / "private.txt", "secret");
  ::chmod((p.root / "private.txt").c_str(), 0600);
  // Every file that appears in the folder is looked at the moment it appears (the temporary
  // file, while its 32 MiB are written): none is ever open to others.
  testing::InotifyModes seen(p.root);
  ASSERT_TRUE(run(write_file_confirmed(p.context(), "private.txt", std::string(32 << 20, 's'))));
  const std::vector<mode_t> modes = seen.stop();
  ::umask(saved);
  EXPECT_EQ(mode_of(p.root / "private.txt"), 0600u);
  for (const mode_t mode : modes) EXPECT_EQ(mode & 077, 0u) << std::oct << mode;
}

// ---- a write that fails once it may be made ------------------------------------------------

std::vector<FixMessage> failures(const std::vector<FixMessage>& lines) {
  std::vector<FixMessage> out;
  for (const FixMessage& line : lines) {
    if (line.kind == FixMessageKind::failed) out.push_back(line);
  }
  return out;
}

// The approved write fails (the disk is full, the folder read-only): a "failed" line of its own
// says so, whatever the model says after; no temporary file remains.
TEST(ConfirmedWrite, AWriteThatFailsAfterApprovalIsALineOfItsOwn) {
  {
    Project p;
    auto w = start(p, p.context(true), "index.html", std::string(64 * 1024, 'x'));
    (void)p.asked(1);
    const tavro::test::FileSizeLimit full(4096);
    EXPECT_TRUE(respond_write(p.pending, 1, true));
    const Result got = w.result();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cannot write file: File too large");
    EXPECT_EQ(failures(p.lines()),
              (std::vector<FixMessage>{
                  {FixMessageKind::failed, "Could not write index.html: " + got.error()}}));
    EXPECT_EQ(slurp(p.root / "index.html"), "<title>Old</title>");
  }
  if (!testing::ignores_permissions()) {
    Project p;
    fs::permissions(p.root / "src", fs::perms::owner_read | fs::perms::owner_exec);
    const Result got = run(write_file_confirmed(p.context(false), "src/app.js", "x"));
    fs::permissions(p.root / "src", fs::perms::owner_all);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cannot write file: Permission denied");
    EXPECT_EQ(p.lines(), (std::vector<FixMessage>{{FixMessageKind::failed,
                                                   "Could not write src/app.js: " + got.error()}}));
  }
}

// ---- what a killed write leaves --------------------------------------------------------------

// A temporary file of a process that died is removed by the next write into its folder, and by
// the next start through its note; those of running processes (this one) stay.
TEST(ConfirmedWrite, TemporariesOfDeadProcessesAreSwept) {
  Project p;
  const tavro::files::Staging staging("mox", p.tmp / "notes");
  const pid_t dead = tavro_test::ended_process_id();
  const std::string stale = ".index.html.mox-" + std::to_string(dead) + "-0123456789ab.tmp";
  const std::string ours = ".index.html.mox-" + std::to_string(::getpid()) + "-0123456789ab.tmp";
  tavro::test::write_text(p.root / stale, "half");
  tavro::test::write_text(p.root / ours, "in flight");
  tavro::test::write_text(p.root / "src" / stale, "half");
  FsContext context = p.context(false);
  context.staging = staging;
  ASSERT_TRUE(run(write_file_confirmed(context, "index.html", "<title>New</title>")));
  EXPECT_FALSE(fs::exists(p.root / stale));
  EXPECT_TRUE(fs::exists(p.root / ours));
  EXPECT_TRUE(fs::exists(p.root / "src" / stale));  // another folder: the next write there
  ASSERT_TRUE(run(write_file_confirmed(context, "src/app.js", "x")));
  EXPECT_FALSE(fs::exists(p.root / "src" / stale));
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
  EXPECT_EQ(names,
            (std::vector<std::string>{"ai:confirm", "ai:fix", "ai:confirm:closed", "ai:fix"}));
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
    const auto [lines, closed] = p.lines_and_closed();
    // The page is told that the request is gone, so that its dialog does not outlive it.
    EXPECT_EQ(closed, std::vector<records::WriteClosed>{{1}});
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
  EXPECT_EQ(p.lines_and_closed().second, std::vector<records::WriteClosed>{{1}});
  EXPECT_TRUE(respond_write(p.pending, 1, true));
  EXPECT_EQ(slurp(p.root / "src/app.js"), "console.log(1);");
  EXPECT_EQ(tree(p.root / "src"), std::vector<std::string>{"app.js"});
}

TEST(ConfirmedWrite, IdsCountFromOneAndKeepConcurrentWritesApart) {
  Project p;
  auto first = start(p, p.context(true), "one.txt", "1");
  auto second = start(p, p.context(true), "two.txt", "2");
  auto asked = p.asked(2);
  ASSERT_EQ(asked.size(), 2u);
  // The two writes run side by side: which one asks first is the scheduler's choice, so the ids
  // are 1 and 2 in some order, and each answer goes to the write its id was handed to.
  std::ranges::sort(asked, {}, &records::WriteRequest::id);
  EXPECT_EQ(asked[0].id, 1);
  EXPECT_EQ(asked[1].id, 2);
  const auto id_of = [&](std::string_view path) {
    const auto it = std::ranges::find(asked, path, &records::WriteRequest::path);
    return it == asked.end() ? std::int64_t{0} : it->id;
  };
  ASSERT_NE(id_of("one.txt"), 0);
  ASSERT_NE(id_of("two.txt"), 0);
  // Answers for ids never handed out change nothing.
  for (std::int64_t id : {0, -1, 3, 99}) EXPECT_TRUE(respond_write(p.pending, id, true));
  EXPECT_EQ(p.pending.size(), 2u);
  EXPECT_TRUE(respond_write(p.pending, id_of("two.txt"), true));
  EXPECT_TRUE(respond_write(p.pending, id_of("one.txt"), false));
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
  const tavro::files::Staging staging = Project().context().staging;
  const std::string a = staging.name_for("index.html");
  const std::string b = staging.name_for("index.html");
  const std::string prefix = ".index.html.mox-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(a.starts_with(prefix)) << a;
  EXPECT_TRUE(a.ends_with(".tmp")) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tavro_mox::fixes
