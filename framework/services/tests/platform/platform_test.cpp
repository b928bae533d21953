// The desktop opener (with a stand-in `xdg-open` first on PATH) and whole-file writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tavro/files/write.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro_test::TempDir;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Opener : public testing::Test {
 protected:
  void SetUp() override {
    // A null pointer cannot initialise a std::string, hence the fallback. The value is copied
    // before setenv, which may invalidate the pointer that getenv returned.
    saved_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // An `xdg-open` that writes its arguments, one per line, and ends with `status`.
  void launcher(int status) {
    const fs::path script = dir.path() / "xdg-open";
    // The quoted "$@" keeps an argument with spaces whole, so the number of lines equals the
    // number of arguments.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << (dir.path() / "args").string() << "\nexit " << status << "\n";
    ::chmod(script.c_str(), 0755);
  }

  TempDir dir;
  std::string saved_path_;
};

TEST_F(Opener, PassesTheTargetAsItsOneArgument) {
  launcher(0);
  const std::string target = "https://example.test/a?b=1&c=$(touch x); d";
  ASSERT_TRUE(tavro::platform::open_external(target));
  // The file is read without waiting, so open_external must not return before the launcher has
  // ended.
  EXPECT_EQ(slurp(dir.path() / "args"), target + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "x"));  // no shell ever sees it
}

TEST_F(Opener, FailuresSayWhatHappened) {
  launcher(3);
  EXPECT_EQ(tavro::platform::open_external("https://example.test/").error(),
            "Launcher xdg-open failed with exit status 3");
  // PATH now leads to no xdg-open at all, so the start itself fails and the error is the system's
  // text instead of an exit status.
  fs::remove(dir.path() / "xdg-open");
  EXPECT_EQ(tavro::platform::open_external("https://example.test/").error(),
            "No such file or directory");
}

TEST_F(Opener, TheLauncherGetsTheNullDeviceAsItsStandardStreams) {
  // The script sets its own PATH because readlink is an external program and SetUp left only the
  // temporary directory. Inside the command substitution `$$` still names the main shell, so its
  // streams are read and not the substitution's pipe.
  const fs::path script = dir.path() / "xdg-open";
  // The shell's own streams, read before any redirection of its own.
  std::ofstream(script) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                           "seen=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                           "printf '%s\\n' \"$seen\" > "
                        << (dir.path() / "streams").string() << "\n";
  ::chmod(script.c_str(), 0755);
  ASSERT_TRUE(tavro::platform::open_external("https://example.test/"));
  EXPECT_EQ(slurp(dir.path() / "streams"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(WriteWholeFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "list.json";
  ASSERT_TRUE(tavro::files::write_whole_file(target, "first"));
  ASSERT_TRUE(tavro::files::write_whole_file(target, "second", 0600));
  EXPECT_EQ(slurp(target), "second");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A missing parent directory is an error; it is not created.
  EXPECT_FALSE(tavro::files::write_whole_file(dir.path() / "missing" / "x", "y"));
}

}  // namespace
