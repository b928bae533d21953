// Staging names and the sweep of what a killed write left: the names, which entries a sweep
// removes (those of processes that no longer run, files and whole folders, links as links) and
// which it leaves, and the start's sweep through the notes.

#include "tavro/files/staging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tavro/platform/fd.hpp"
#include "tavro/text.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro::files::Staging;

// Writes the file, making its folders first.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  tavro::test::write_text(file, text);
}

std::string stale_name(std::string_view name, pid_t pid) {
  return "." + std::string(name) + ".mox-" + std::to_string(pid) + "-0123456789ab.tmp";
}

TEST(StagingNames, AreHiddenUniqueWithinTheLongestNameAndSayWhoMadeThem) {
  const Staging staging("mox");
  const std::string a = staging.name_for("index.html");
  const std::string b = staging.name_for("index.html");
  EXPECT_TRUE(a.starts_with(".index.html.mox-" + std::to_string(::getpid()) + "-")) << a;
  EXPECT_TRUE(a.ends_with(".tmp"));
  EXPECT_NE(a, b);
  EXPECT_EQ(staging.owner(a), ::getpid());
  // A long name is cut, at a character boundary, so that the whole fits.
  for (const std::string& name :
       {std::string(255, 'n'), std::string(120, 'x') + std::string(60, '\xc3')}) {
    const std::string staged = staging.name_for(name);
    EXPECT_LE(staged.size(), 255u);
    EXPECT_EQ(staging.owner(staged), ::getpid());
  }
  std::string accents(200, 'a');
  for (int i = 0; i < 30; ++i) accents += "\u00e9";
  const std::string cut = staging.name_for(accents, 240);
  EXPECT_LE(cut.size(), 240u);
  EXPECT_TRUE(tavro::text::valid_utf8(cut));
  // Only names of the tag and the form are anybody's.
  for (const char* other :
       {".index.html.mox-12-0123456789ab", "index.html.mox-12-0123456789ab.tmp",
        ".index.html.tavro-12-0123456789ab.tmp", ".index.html.mox-12-0123456789AB.tmp",
        ".index.html.mox--0123456789ab.tmp", ".index.html.mox-x1-0123456789ab.tmp",
        ".mox-12-0123456789ab.tmp", ".pack.tmp-abc"}) {
    EXPECT_EQ(staging.owner(other), std::nullopt) << other;
  }
  EXPECT_EQ(staging.owner("..mox-12-0123456789ab.tmp"), 12);
}

TEST(StagingSweep, RemovesWhatDeadProcessesLeftAndNothingElse) {
  tavro_test::TempDir dir;
  const pid_t dead = tavro_test::ended_process_id();
  const Staging staging("mox");
  put(dir / "folder" / stale_name("a.txt", dead), "half");
  put(dir / "folder" / stale_name("pack", dead) / "schema" / "faq.html", "x");
  put(dir / "folder" / stale_name("live.txt", ::getpid()), "in flight");
  put(dir / "folder" / "a.txt", "the user's");
  put(dir / "outside" / "keep.txt", "not ours");
  fs::create_directory_symlink(dir / "outside", dir / "folder" / stale_name("link", dead));
  fs::create_directory_symlink(dir / "outside", dir / "folder" / stale_name("pack", dead) / "out");

  const tavro::platform::Fd folder(::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(staging.sweep_folder(folder.get()), 3u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "folder")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{stale_name("live.txt", ::getpid()), "a.txt"}));
  EXPECT_EQ(tavro::test::read_text(dir / "outside" / "keep.txt"), "not ours");
}

TEST(StagingSweep, TheStartRemovesWhatTheNotesOfDeadProcessesName) {
  tavro_test::TempDir dir;
  const Staging staging("mox", dir / "notes");
  const fs::path user = dir / "user";
  fs::create_directories(user);
  // A note of this process: its entry is in flight and stays, and the note goes with it.
  const fs::path live = user / staging.name_for("live.txt");
  put(live, "in flight");
  {
    const auto note = staging.note(live);
    EXPECT_EQ(staging.sweep(), 0u);
    EXPECT_TRUE(fs::exists(live));
  }
  EXPECT_TRUE(fs::is_empty(dir / "notes"));

  // Notes a dead process left: what they name goes, wherever it is; a note whose path is not a
  // staging name of its process touches nothing.
  const pid_t dead = tavro_test::ended_process_id();
  const fs::path file = user / "deep" / stale_name("index.html", dead);
  const fs::path folder = user / stale_name("site-mox-pack", dead);
  put(file, "half");
  put(folder / "README.md", "half");
  put(user / "precious.txt", "mine");
  const auto leave = [&](const std::string& note, const fs::path& names) {
    put(dir / "notes" / (std::to_string(dead) + "-" + note + ".note"), names.native());
  };
  leave("a", file);
  leave("b", folder);
  leave("c", user / "precious.txt");
  leave("d", user / stale_name("gone", dead));  // nothing there any more
  EXPECT_EQ(staging.sweep(), 2u);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(tavro::test::read_text(user / "precious.txt"), "mine");
  EXPECT_TRUE(fs::is_empty(dir / "notes"));
}

}  // namespace
