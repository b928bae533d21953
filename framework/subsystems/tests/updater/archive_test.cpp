/*
 * Checks how a downloaded zip becomes files on disk: first the rules for names, link targets and
 * entry kinds by themselves, then whole archives through expand_zip. The archives are made on the
 * spot with write_zip, so an entry can carry a name or file type that ordinary zip tools would not
 * write. A refused archive is judged by its error text and by what lies around the staging folder
 * afterwards, an accepted one by its listing, links and permissions and by running the unpacked
 * executable.
 */
#include "tavro/updater/bundle/archive.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro::updater::bundle;
using namespace updater_test;

namespace {

// Every path below `root`, relative.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  // Iteration order is unspecified, hence the sort below. Links to folders are listed but not
  // entered, which is this iterator's default.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(e.path().lexically_relative(root).generic_string());
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace

TEST(UpdaterArchive, EntryNamesAndLinkTargetsStayBelowTheFolder) {
  // Dots matter as a whole path part: "a..b/c" and ".hidden" pass, while "a/.." is refused
  // although it would resolve to the folder itself.
  for (const char* ok : {"a", "a/b", "a/b/", "Tavro Mox/tavro-mox", "a..b/c", ".hidden"}) {
    EXPECT_EQ(check_entry_name(ok), std::nullopt) << ok;
  }
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "./a", "a//b", "/"}) {
    EXPECT_NE(check_entry_name(bad), std::nullopt) << bad;
  }
  // The length is given because a plain literal would end at the NUL and test the valid name "a".
  EXPECT_NE(check_entry_name(std::string("a\0b", 3)), std::nullopt);
  for (const char* ok : {"libx.so.1", "lib/libx.so", "a..b"}) {
    EXPECT_EQ(check_link_target(ok), std::nullopt) << ok;
  }
  for (const char* bad : {"", "/etc/passwd", "..", "../x", "a/../../x", "sub/.."}) {
    EXPECT_NE(check_link_target(bad), std::nullopt) << bad;
  }
  // With no mode stored, the trailing slash makes the folder; in the next two cases the mode's
  // type bits decide.
  EXPECT_EQ(entry_kind("a/", std::nullopt), EntryKind::Folder);
  EXPECT_EQ(entry_kind("a", S_IFCHR | 0600), EntryKind::Other);
  EXPECT_EQ(entry_kind("a", S_IFLNK | 0777), EntryKind::Link);
}

TEST(UpdaterArchive, HostileArchivesAreRefusedAndWriteNothingOutside) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string refusal;  // a part of the sentence
  };
  // Two entries of 4194304 bytes are each under the 6291456 limit but come to 8388608 together, so
  // the limit has to cover the total.
  const std::string zeros(4 * 1024 * 1024, '\0');
  const std::vector<Case> cases{
      {"a parent part", {{"App/ok", "x"}, {"App/../../escaped", "x"}}, "leaves its folder"},
      {"an absolute path", {{"/tmp/escaped", "x"}}, "absolute path"},
      {"a link outside",
       {{"App/", "", S_IFDIR | 0755}, {"App/out", "../../..", S_IFLNK | 0777}},
       "points outside"},
      {"an absolute link", {{"App/out", "/etc", S_IFLNK | 0777}}, "points outside"},
      {"a write through a link",
       {{"App/", "", S_IFDIR | 0755}, {"App/l", "sub", S_IFLNK | 0777}, {"App/l/x", "x"}},
       ""},
      {"a device", {{"App/dev", "", S_IFCHR | 0600}}, "not a file, a folder or a link"},
      {"a fifo", {{"App/fifo", "", S_IFIFO | 0600}}, "not a file, a folder or a link"},
      {"a bomb", {{"App/zeros", zeros}, {"App/more", zeros}}, "more than the 6291456 byte limit"},
  };
  for (const Case& c : cases) {
    tavro_test::TempDir dir;
    const fs::path archive = dir / "update.download";
    write_zip(archive, c.entries);
    fs::create_directory(dir / "expanded");
    const auto got = expand_zip(archive, dir / "expanded", 6 * 1024 * 1024);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().find(c.refusal), std::string::npos) << c.name << ": " << got.error();
    // Nothing beside the archive and the staging folder.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename());
    std::ranges::sort(top);
    // Had "App/../../escaped" been followed from `expanded`, the file would land directly in `dir`
    // and show up in this list.
    EXPECT_EQ(top, (std::vector<std::string>{"expanded", "update.download"})) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/escaped"));
  }
}

TEST(UpdaterArchive, UnpacksFilesFoldersModesAndInsideLinks) {
  tavro_test::TempDir dir;
  auto entries = app_entries("Tavro Mox", "1.3.0");
  entries.push_back({"Tavro Mox/lib/", "", S_IFDIR | 0755});
  entries.push_back({"Tavro Mox/lib/libx.so.1", "lib", S_IFREG | 0644});
  entries.push_back({"Tavro Mox/lib/libx.so", "libx.so.1", S_IFLNK | 0777});
  write_zip(dir / "a.zip", entries);
  fs::create_directory(dir / "out");
  ASSERT_TRUE(expand_zip(dir / "a.zip", dir / "out", 1 << 20));
  EXPECT_EQ(listing(dir / "out"),
            (std::vector<std::string>{"Tavro Mox", "Tavro Mox/lib", "Tavro Mox/lib/libx.so",
                                      "Tavro Mox/lib/libx.so.1", "Tavro Mox/tavro-bundle.json",
                                      "Tavro Mox/tavro-mox", "Tavro Mox/tavro-mox-window.so"}));
  // This also proves the mode 0755 was restored: without the execute bit the shell cannot start
  // the file and run_version returns "".
  EXPECT_EQ(run_version(dir / "out" / "Tavro Mox"), "1.3.0");
  EXPECT_EQ(fs::read_symlink(dir / "out/Tavro Mox/lib/libx.so"), "libx.so.1");
  EXPECT_EQ(fs::status(dir / "out/Tavro Mox/tavro-mox-window.so").permissions(), fs::perms(0644));
}
