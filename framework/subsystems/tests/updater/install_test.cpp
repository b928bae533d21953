/*
 * Runs the updater's install path on real folders: unpack and check an archive, swap the new
 * application folder for the installed one, and clean up after a swap that was cut short. The swap
 * tests put 1.2.0 at opt/Tavro Mox, offer 1.3.0, and read the outcome from the disk: which version
 * the installed name runs, and that opt holds one entry. Failures come from the Hooked system,
 * from folder permissions, or from a child process that kills itself so that the parent can
 * inspect what is left.
 */
#include "tavro/updater/bundle/install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "fixtures.hpp"
#include "tavro/updater/bundle/folder.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro::updater;
using namespace tavro::updater::bundle;
using namespace updater_test;

namespace {

// Built with the same argument as the system inside Hooked, so hooked and plain runs behave alike
// apart from the hook.
std::shared_ptr<BundleSystem> real_system() {
  return std::make_shared<tavro::platform::FolderSystem>(1 << 24);
}

// Matches the version install_app puts on disk in these tests. An archive must be above 1.2.0 to
// be accepted; an equal version is refused too.
const Version& running() {
  static const Version v = *Version::parse("1.2.0");
  return v;
}

// The application folder "App" of version 1.3.0 with `in_folder` links (path, target) beside its
// files and `listed` ones in its manifest.
std::vector<ZipEntry> with_links(const std::map<std::string, std::string>& in_folder,
                                 const std::map<std::string, std::string>& listed) {
  // The order of app_entries matters here: folder, executable, module, manifest, so index 3 is the
  // manifest. The reference must not be used once the loop below starts, because push_back may
  // reallocate the vector.
  auto entries = app_entries("App", "1.3.0");
  std::string& manifest = entries[3].content;
  std::string links;
  for (const auto& [path, target] : listed) {
    // Two entries come out as "a": "x", "b": "y"; the separator is left off before the first.
    links += (links.empty() ? "" : ", ") + ("\"" + path + "\": \"" + target + "\"");
  }
  // The manifest ends in "}}": the first brace closes "files", the second the whole object.
  // Inserting before the last character makes "links" a sibling of "files". With nothing listed it
  // becomes an empty object, so a link in the folder is then an unlisted one.
  manifest.insert(manifest.size() - 1, ", \"links\": {" + links + "}");
  for (const auto& [path, target] : in_folder) {
    entries.push_back({"App/" + path, target, S_IFLNK | 0777});
  }
  return entries;
}

}  // namespace

TEST(UpdaterInstall, RefusesArchivesThatAreNotAnewerSameApp) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;  // writes the archive
    std::string error;
  };
  // The entries are captured by value, since the returned writer runs later, inside the loop over
  // the cases.
  const auto with = [](std::vector<ZipEntry> e) {
    return [e](const fs::path& p) { write_zip(p, e); };
  };
  auto two = app_entries("A", "1.3.0");
  for (auto& e : app_entries("B", "1.3.0")) two.push_back(e);
  auto unlisted = app_entries("App", "1.3.0");
  unlisted.push_back({"App/extra", "x"});
  auto changed = app_entries("App", "1.3.0");
  // The manifest already holds the hash of the old content. The added line is a shell comment, so
  // the script would still run and report 1.3.0; the SHA-256 is what gives the change away.
  changed[1].content += "# changed\n";
  // The real application lies one level down and the top level has only a link to it. The expected
  // error shows that such a link does not count as the application folder.
  auto linked = app_entries("inner/Tavro Mox", "1.3.0");
  linked.insert(linked.begin(), {"inner/", "", S_IFDIR | 0755});
  linked.push_back({"App", "inner/Tavro Mox", S_IFLNK | 0777});
  auto bare = app_entries("App", "1.3.0");
  // The manifest is the last entry of app_entries, so this leaves a folder with the executable and
  // module alone.
  bare.pop_back();
  const std::vector<Case> cases{
      {"not a zip", [](const fs::path& p) { std::ofstream(p) << "MZ not a zip"; },
       "io error: update artifact is not a zip; refusing to modify the installed app"},
      {"no folder", with({{"readme.txt", "x"}}),
       "io error: update archive contains no application folder"},
      {"two folders", with(two),
       "io error: update archive contains more than one application folder"},
      {"no manifest", with(bare), "io error: update archive contains no application folder"},
      {"only a link to a folder", with(linked),
       "io error: update archive contains no application folder"},
      {"an unlisted file", with(unlisted),
       "the update was refused: the update's code signature does not verify (extra is not "
       "listed in tavro-bundle.json)"},
      {"a changed file", with(changed),
       "the update was refused: the update's code signature does not verify (tavro-mox does "
       "not match its SHA-256)"},
      {"an unlisted link", with(with_links({{"lib", "tavro-mox-window.so"}}, {})),
       "the update was refused: the update's code signature does not verify (the link lib is "
       "not listed in tavro-bundle.json)"},
      {"a link pointing elsewhere",
       with(with_links({{"lib", "tavro-mox"}}, {{"lib", "tavro-mox-window.so"}})),
       "the update was refused: the update's code signature does not verify (the link lib does "
       "not point where tavro-bundle.json says)"},
      {"a listed link missing", with(with_links({}, {{"lib", "tavro-mox-window.so"}})),
       "the update was refused: the update's code signature does not verify (the link lib is "
       "missing)"},
      {"another application", with(app_entries("App", "1.3.0", "app.other")),
       "the update was refused: the update is a different application (app.other, expected "
       "app.tavro.mox)"},
      {"the same version", with(app_entries("App", "1.2.0")),
       "the update is version 1.2.0, which isn't newer than 1.2.0"},
      {"an older version", with(app_entries("App", "1.1.9")),
       "the update is version 1.1.9, which isn't newer than 1.2.0"},
  };
  // Each case gets a fresh installed copy, so a folder damaged by one case cannot influence the
  // next.
  for (const Case& c : cases) {
    tavro_test::TempDir dir;
    const fs::path installed = dir / "opt" / "Tavro Mox";
    install_app(installed, "1.2.0");
    c.write(dir / "update.download");
    fs::create_directory(dir / "expanded");
    const auto got = install_bundle(real_system(), dir / "update.download", installed,
                                    dir / "expanded", std::nullopt, running());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().display(), c.error) << c.name;
    EXPECT_EQ(run_version(installed), "1.2.0") << c.name;
    // One entry in opt means the refusal left no staged or set-aside folder next to the installed
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "opt"), fs::directory_iterator()), 1)
        << c.name;
  }
}

TEST(UpdaterInstall, SwapsTheWholeFolderAndSkipsForeignTopLevelFolders) {
  tavro_test::TempDir dir;
  const fs::path installed = dir / "opt" / "Tavro Mox";
  install_app(installed, "1.2.0");
  // A file the new version does not have. If the update were copied over the old folder instead of
  // replacing it, this file would survive.
  std::ofstream(installed / "left-by-1.2.0") << "x";
  // The link is both in the folder and in the manifest with the same target, the combination that
  // the refused link cases each break in one way.
  auto entries = with_links({{"lib", "tavro-mox-window.so"}}, {{"lib", "tavro-mox-window.so"}});
  // A second top-level folder without an application in it. It must be passed over, not counted as
  // in the "two folders" case.
  entries.push_back({"__MACOSX/", "", S_IFDIR | 0755});
  write_zip(dir / "update.download", entries);
  fs::create_directory(dir / "expanded");
  ASSERT_TRUE(install_bundle(real_system(), dir / "update.download", installed, dir / "expanded",
                             std::nullopt, running()));
  EXPECT_EQ(run_version(installed), "1.3.0");
  EXPECT_FALSE(fs::exists(installed / "left-by-1.2.0"));
  EXPECT_EQ(fs::read_symlink(installed / "lib"), "tavro-mox-window.so");
  EXPECT_EQ(check_structure(installed).problem, std::nullopt);
  // Nothing left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "opt"), fs::directory_iterator()), 1);
}

TEST(UpdaterInstall, AFailedSwapLeavesTheOldFolderInPlace) {
  struct Case {
    const char* fails;  // the operation that fails
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"rename",
            "can't install the update: could not move the current app aside: "
            "permission denied"},
           {"exchange",
            "can't install the update: could not move the update into place: "
            "permission denied"},
       }) {
    tavro_test::TempDir dir;
    const fs::path installed = dir / "opt" / "Tavro Mox";
    install_app(installed, "1.2.0");
    install_app(dir / "new" / "Tavro Mox", "1.3.0");
    // The hook's error is returned in place of the real operation, while other operations still
    // reach the disk. So when "exchange" fails, whatever earlier renames did is real, and the swap
    // has to undo it for opt to end with one entry.
    auto system =
        std::make_shared<Hooked>([&c](std::string_view op) -> std::optional<std::error_code> {
          if (op == c.fails) return std::make_error_code(std::errc::permission_denied);
          return std::nullopt;
        });
    const auto got = swap(system, dir / "new" / "Tavro Mox", installed);
    ASSERT_FALSE(got) << c.fails;
    EXPECT_EQ(got.error().display(), c.error);
    EXPECT_EQ(run_version(installed), "1.2.0") << c.fails;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "opt"), fs::directory_iterator()), 1)
        << c.fails;
  }
}

TEST(UpdaterInstall, AReadOnlyFolderIsRefusedBeforeAnythingMoves) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  tavro_test::TempDir dir;
  const fs::path installed = dir / "opt" / "Tavro Mox";
  install_app(installed, "1.2.0");
  install_app(dir / "new" / "Tavro Mox", "1.3.0");
  // Renaming an entry needs write permission on the folder that contains it, so opt is locked and
  // not the application folder. This has to come after install_app, which creates files below opt.
  fs::permissions(dir / "opt", fs::perms(0555));
  EXPECT_FALSE(real_system()->can_write(dir / "opt"));
  const auto got = swap(real_system(), dir / "new" / "Tavro Mox", installed);
  // Restored before the assertions: ASSERT_FALSE returns from the test at once, and a read-only
  // opt would keep its contents from being deleted.
  fs::permissions(dir / "opt", fs::perms(0755));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(),
            "can't install the update: could not move the current app aside: permission denied");
  EXPECT_EQ(run_version(installed), "1.2.0");
}

// The process ends at every step of the swap in turn (kill -9 from inside, before the n-th
// move or removal); the installed folder's name always holds a version that runs, and the next
// start's sweep leaves only it.
TEST(UpdaterInstall, AKillAtAnyStepOfTheSwapLeavesARunnableVersion) {
  std::set<std::string> seen;
  // No end condition here: the loop leaves by the break once a child finishes the swap, or by a
  // failed assertion.
  for (int step = 0;; ++step) {
    tavro_test::TempDir dir;
    const fs::path installed = dir / "opt" / "Tavro Mox";
    install_app(installed, "1.2.0");
    install_app(dir / "new" / "Tavro Mox", "1.3.0");
    // The child works on the parent's temporary folder. It must end by the signal or by _exit;
    // returning would run the TempDir destructor under the parent and carry on with the remaining
    // tests in a second process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int calls = 0;
      auto system =
          std::make_shared<Hooked>([&](std::string_view) -> std::optional<std::error_code> {
            // Renames, exchanges and removals share one count. With step 2 the first two go
            // through and the process dies before the third. If a swap made three such calls,
            // steps 0 to 2 would be killed and step 3 would run to the end.
            if (calls++ == step) ::raise(SIGKILL);
            return std::nullopt;
          });
      const bool ok = swap(system, dir / "new" / "Tavro Mox", installed).has_value();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Read before the sweep on purpose: the installed name has to run as the kill left it, without
    // any repair.
    const std::string version = run_version(installed);
    EXPECT_TRUE(version == "1.2.0" || version == "1.3.0") << "killed at step " << step;
    seen.insert(version);
    sweep_leftovers(real_system(), installed);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "opt"), fs::directory_iterator()), 1)
        << "killed at step " << step;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(version, "1.3.0");
      break;  // the swap ran to its end: every step has been cut once
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    // Stops the test if the swap keeps making calls, or else the loop could go on without end.
    ASSERT_LT(step, 20);
  }
  // Seeing both versions proves that the kills fell on both sides of the moment the new folder
  // takes the installed name.
  EXPECT_EQ(seen, (std::set<std::string>{"1.2.0", "1.3.0"}));
}

// On a file system without a one-step exchange the folders change places in three moves. The
// process ends before each move in turn (kill -9 from inside), and once with the last move
// failing: the next start's sweep leaves the installed name holding a version that runs and
// nothing beside it.
TEST(UpdaterInstall, AnExchangeByMovesCutShortIsMadeWholeByTheSweep) {
  struct Case {
    int cut;  // the move (0, 1, 2) before which the process ends, or -1
    bool third_fails;
    std::string version;  // what the installed name holds after the sweep
  };
  // The turning point lies between the moves: with none or one made the sweep must end on the old
  // version, with two made on the new one. A failed third move no longer changes that.
  for (const Case& c : std::vector<Case>{
           {0, false, "1.2.0"}, {1, false, "1.2.0"}, {2, false, "1.3.0"}, {-1, true, "1.3.0"}}) {
    SCOPED_TRACE(::testing::Message() << "cut " << c.cut << ", third fails " << c.third_fails);
    tavro_test::TempDir dir;
    const fs::path installed = dir / "opt" / "Tavro Mox";
    // The updater's own naming function is used, so the leftover has a name the sweep can
    // recognise.
    const fs::path incoming = incoming_path(installed, 4242);
    install_app(installed, "1.2.0");
    install_app(incoming, "1.3.0");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int moves = 0;
      // Stands in for rename(2) and keeps its contract: 0 on success, -1 with errno set on
      // failure.
      const auto move = [&](const char* from, const char* to) {
        const int at = moves++;
        // Moves are counted from 0, so a cut of -1 matches none and the child runs to its end.
        if (at == c.cut) ::raise(SIGKILL);
        if (at == 2 && c.third_fails) {
          errno = EACCES;
          return -1;
        }
        return ::rename(from, to);
      };
      ::_exit(tavro::platform::exchange_by_moves(incoming, installed, move) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed at a cut has no exit status to check, so this applies to the failing third
    // move alone.
    if (c.cut < 0) {
      // The new version is in place, so the exchange says so.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    sweep_leftovers(real_system(), installed);
    EXPECT_EQ(run_version(installed), c.version);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "opt"), fs::directory_iterator()), 1);
  }
}

// The lookup starts from the path of an executable and gives either its application folder or the
// reason there is none. std::get throws on the wrong alternative, which fails the test.
TEST(UpdaterInstall, FindsTheInstalledFolder) {
  tavro_test::TempDir dir;
  install_app(dir / "opt" / "Tavro Mox", "1.2.0");
  const auto found = installed_bundle(dir / "opt" / "Tavro Mox" / "tavro-mox");
  ASSERT_TRUE(std::holds_alternative<fs::path>(found));
  EXPECT_EQ(std::get<fs::path>(found), dir / "opt" / "Tavro Mox");
  fs::create_directories(dir / "bin");
  EXPECT_EQ(std::get<NoBundle>(installed_bundle(dir / "bin" / "tool")), NoBundle::NotBundle);
  dir.write("build/CMakeCache.txt", "");
  install_app(dir / "build" / "src", "1.2.0");
  // build/src holds a complete application, yet the CMakeCache.txt in the folder above it decides:
  // a build tree is not an installed copy.
  EXPECT_EQ(std::get<NoBundle>(installed_bundle(dir / "build" / "src" / "tavro-mox")),
            NoBundle::FromBuild);
  // The folders a and b do not exist; the cache file is found by walking up the path from tool to
  // build.
  EXPECT_TRUE(from_build(dir / "build" / "a" / "b" / "tool"));
}
