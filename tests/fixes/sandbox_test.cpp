// What the sandbox refuses and what it lets through, on a real project folder: every path the
// model can give reaches a file tool, so each row runs the tool the model would call and checks
// the reply it would read. Then the races: a link that appears between the check and the write.

#include "fixes/sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <string>

#include "fixes/beneath.hpp"
#include "fixes/confirmed_write.hpp"
#include "fixes/file_tools.hpp"
#include "project.hpp"
#include "support/test_server.hpp"
#include "tavro_test/eventually.hpp"

namespace tavro_mox::fixes {
namespace {

namespace fs = std::filesystem;
using testing::Project;
using testing::run;
using testing::slurp;
using testing::tree;
using Json = tavro_ai::Json;

enum class Tool { list, read, write };

struct Row {
  const char* what;
  Tool tool;
  std::string path;
  std::string reply;
};

std::string call(Project& p, Tool tool, const std::string& path) {
  const Json args = {{"path", path}, {"content", "pwned"}};
  switch (tool) {
    case Tool::list:
      return list_dir(p.context(), args);
    case Tool::read:
      return read_file(p.context(), args);
    case Tool::write:
      return run(write_file(p.context(), args));
  }
  return {};
}

const std::string kEscape = "ERROR: path escapes the project folder";

TEST(ProjectSandbox, RefusesEveryWayOutAndLetsTheInsideThrough) {
  Project p;
  const std::string root = p.root.string();
  const std::vector<Row> rows = {
      // Ways out.
      {"a parent step", Tool::write, "../x.txt", kEscape},
      {"a climb after a descent", Tool::read, "src/../../outside/secret.txt", kEscape},
      {"an absolute path outside", Tool::read, "/etc/hosts", kEscape},
      {"an absolute path outside, to write", Tool::write, "/tmp/mox-sandbox-escape.txt", kEscape},
      {"the process's root", Tool::read, "/proc/self/root/etc/hosts", kEscape},
      {"the process's descriptors", Tool::list, "/proc/self/fd", kEscape},
      {"a link to a folder outside", Tool::read, "out/secret.txt", kEscape},
      {"a link to a folder outside, to write", Tool::write, "out/new.txt", kEscape},
      {"a link to a folder outside, to list", Tool::list, "out", kEscape},
      {"a link to a file outside", Tool::read, "out-file", kEscape},
      {"a link to a file outside, to write", Tool::write, "out-file", kEscape},
      {"a link to a device", Tool::read, "zero", kEscape},
      {"a dangling link", Tool::read, "dangling", "ERROR: path goes through a dangling symlink"},
      {"a dangling link, to write", Tool::write, "dangling",
       "ERROR: path goes through a dangling symlink"},
      {"a NUL in the path", Tool::read, std::string("index.html\0../../x", 18),
       "ERROR: cannot resolve path: Invalid argument"},
      {"a NUL in the path, to write", Tool::write, std::string("a\0b", 3),
       "ERROR: cannot resolve path: Invalid argument"},
      {"a very long path", Tool::write, std::string(5000, 'a'),
       "ERROR: cannot resolve path: File name too long"},
      {"a very long name", Tool::write, "src/" + std::string(300, 'n') + ".js",
       "ERROR: cannot resolve path: File name too long"},
      {"a thousand parent steps", Tool::read,
       [] {
         std::string climb;
         for (int i = 0; i < 1000; ++i) climb += "../";
         return climb + "etc/hosts";
       }(),
       kEscape},
      // Things that are no text file.
      {"a FIFO", Tool::read, "pipe", "ERROR: cannot read file: not a regular file"},
      {"a binary file", Tool::read, "logo.png",
       "ERROR: cannot read file: it is a binary file, not text"},
      {"a folder read as a file", Tool::read, "src", "ERROR: cannot read file: Is a directory"},
      {"a file listed as a folder", Tool::list, "index.html",
       "ERROR: cannot read dir: Not a directory"},
      {"a missing folder", Tool::list, "nope", "ERROR: cannot read dir: No such file or directory"},
      {"a parent that is a file", Tool::write, "index.html/x.txt",
       "ERROR: cannot create parent dir: Not a directory"},
      {"a folder written as a file", Tool::write, "src",
       "ERROR: cannot write file: Is a directory"},
      {"the root written as a file", Tool::write, ".", "ERROR: cannot write file: Is a directory"},
      // The inside.
      {"a relative file", Tool::read, "index.html", "<title>Old</title>"},
      {"an absolute path inside", Tool::read, root + "/src/app.js", "console.log(1);"},
      {"a step back inside", Tool::read, "src/../index.html", "<title>Old</title>"},
      {"a link to a folder inside", Tool::read, "in/app.js", "console.log(1);"},
      {"a name with spaces", Tool::read, "docs/Read me.md", "# Spaces"},
      {"non-ASCII names", Tool::read, "docs/caf\u00e9 \u00fcber.txt", "cr\u00e8me"},
      {"a deep file", Tool::read, "nested/a/b/deep.txt", "deep"},
      {"a file without read permission", Tool::read, "locked.txt",
       testing::ignores_permissions() ? "locked" : "ERROR: cannot read file: Permission denied"},
      {"a new file in new folders", Tool::write, "new/dir/file.txt",
       "Wrote 5 bytes to new/dir/file.txt"},
      {"a new file through a link inside", Tool::write, "in/added.js",
       "Wrote 5 bytes to src/added.js"},
  };
  // A device node inside the folder (only a privileged process may make one): opening it could
  // act on the device, so it is never opened for reading.
  std::vector<Row> all = rows;
  if (::mknod((p.root / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0) {
    all.push_back(
        {"a device", Tool::read, "device", "ERROR: cannot read file: not a regular file"});
  }
  const auto outside_before = tree(p.outside);
  for (const Row& row : all) {
    SCOPED_TRACE(row.what);
    const std::string got = call(p, row.tool, row.path);
    EXPECT_EQ(got, row.reply);
    // A refused path sends no progress line.
    if (got.starts_with("ERROR: path") || got.starts_with("ERROR: cannot resolve")) {
      EXPECT_TRUE(p.lines().empty());
    }
    (void)p.lines();
  }
  EXPECT_EQ(tree(p.outside), outside_before);
  EXPECT_EQ(slurp(p.outside / "secret.txt"), "top secret");
  EXPECT_FALSE(fs::exists("/tmp/mox-sandbox-escape.txt"));
  EXPECT_EQ(slurp(p.root / "new/dir/file.txt"), "pwned");
}

TEST(ProjectSandbox, ResolvesToTheCanonicalPathAndNamesItForDisplay) {
  Project p;
  const std::string root = p.root.string();
  const std::string canon = fs::canonical(p.root).string();
  struct Case {
    const char* path;
    std::string resolved;
  };
  for (const Case& c : std::vector<Case>{{"", canon},
                                         {".", canon},
                                         {"a/../b", canon + "/b"},
                                         {"in/app.js", canon + "/src/app.js"},
                                         {"new/dir/f.txt", canon + "/new/dir/f.txt"},
                                         {"src//./app.js/", canon + "/src/app.js"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_in_project(root, c.path), c.resolved);
  }
  EXPECT_EQ(resolve_in_project(root + "/missing", "x").error(),
            "cannot resolve project root: No such file or directory");
  EXPECT_EQ(resolve_in_project(std::string("a\0b", 3), "x").error(),
            "cannot resolve project root: Invalid argument");
  // A sibling whose name starts with the root's is not inside it.
  fs::create_directory(p.tmp / "project-b");
  EXPECT_EQ(resolve_in_project(root, root + "-b/x").error(), kEscapes);
}

TEST(ProjectSandbox, NormalisesAndDisplaysLexically) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{{"a/./b/../c", "a/c"},
                                         {"/p/../../x", "/x"},
                                         {"../x", "x"},
                                         {"a//b/", "a/b"},
                                         {"/", "/"},
                                         {"", ""},
                                         {"..", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_lexically(c.in), c.out);
  }
  struct Shown {
    const char* root;
    std::string path;
    const char* text;
  };
  for (const Shown& c : std::vector<Shown>{{"/a/b", "/a/b/c/d.txt", "c/d.txt"},
                                           {"/a/b/", "/a/b", ""},
                                           {"/a/b", "/a/bc/d", "/a/bc/d"},
                                           {"/a/./b", "/a/b/x", "x"},
                                           {"/a", "/elsewhere//x", "/elsewhere//x"},
                                           {"/a", "/a/\xff.txt", "\xef\xbf\xbd.txt"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(display_path(c.root, c.path), c.text);
  }
}

// A folder of the accepted path is replaced by a link to the outside before the write: the
// write, which walks the path name by name without following links, refuses it.
TEST(ProjectSandbox, ALinkThatAppearsAfterTheCheckIsNotFollowed) {
  Project p;
  const std::string root = p.root.string();
  struct Swap {
    const char* what;
    const char* path;
    const char* folder;  // replaced by a link to the outside
  };
  for (const Swap& s : std::vector<Swap>{{"a new folder", "new/f.txt", "new"},
                                         {"an existing folder", "src/app.js", "src"},
                                         {"a deep folder", "nested/a/b/deep.txt", "nested/a"}}) {
    SCOPED_TRACE(s.what);
    const auto resolved = resolve_in_project(root, s.path);
    ASSERT_TRUE(resolved) << resolved.error();
    if (fs::exists(p.root / s.folder)) fs::rename(p.root / s.folder, p.tmp / "moved");
    fs::create_directory_symlink(p.outside, p.root / s.folder);
    EXPECT_EQ(write_beneath(root, *resolved, "pwned").error(), kThroughLink);
    EXPECT_EQ(read_beneath(root, *resolved, 100).error(), kThroughLink);
    fs::remove(p.root / s.folder);
    if (fs::exists(p.tmp / "moved")) fs::rename(p.tmp / "moved", p.root / s.folder);
  }
  EXPECT_EQ(tree(p.outside), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(slurp(p.outside / "secret.txt"), "top secret");
}

// The file itself becomes a link to the outside after the check: a read refuses it, and the
// write replaces the link with the new file instead of writing through it.
TEST(ProjectSandbox, AFileSwappedForALinkIsNeitherReadNorWrittenThrough) {
  Project p;
  const std::string root = p.root.string();
  const auto resolved = resolve_in_project(root, "index.html");
  ASSERT_TRUE(resolved);
  fs::remove(p.root / "index.html");
  fs::create_symlink(p.outside / "secret.txt", p.root / "index.html");
  EXPECT_EQ(read_beneath(root, *resolved, 100).error(), kThroughLink);
  ASSERT_TRUE(write_beneath(root, *resolved, "<title>New</title>"));
  EXPECT_FALSE(fs::is_symlink(p.root / "index.html"));
  EXPECT_EQ(slurp(p.root / "index.html"), "<title>New</title>");
  EXPECT_EQ(slurp(p.outside / "secret.txt"), "top secret");
}

// While the user reads the request, a folder of the path becomes a link to the outside: the
// approved write checks the path again and refuses it.
TEST(ProjectSandbox, AnApprovedWriteChecksThePathAgain) {
  Project p;
  auto task = tavro::rt::spawn(testing::test_runtime().executor(),
                               write_file_confirmed(p.context(true), "src/app.js", "pwned"));
  ASSERT_TRUE(tavro::test::eventually([&] { return p.pending.size() == 1; }));
  fs::rename(p.root / "src", p.tmp / "moved");
  fs::create_directory_symlink(p.outside, p.root / "src");
  fs::copy_file(p.tmp / "moved/app.js", p.outside / "app.js");
  EXPECT_TRUE(respond_write(p.pending, 1, true));
  const auto got = run(task.join());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error(), kEscapes);
  EXPECT_EQ(slurp(p.outside / "app.js"), "console.log(1);");
}

}  // namespace
}  // namespace tavro_mox::fixes
