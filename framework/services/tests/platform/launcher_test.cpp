// The default-application launcher against a private desktop: its only application is a
// stand-in that records its arguments, made the default for HTML in a private mimeapps.list, so
// nothing real is ever started. Each case runs in its own process, before GLib reads the XDG
// folders for the first time.

#include "tavro/platform/launcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro_test::TempDir;

class Launcher : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = dir.path() / "data";
    const fs::path config = dir.path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    // The MIME database of the system, for the file's type; no application of the system.
    fs::create_symlink("/usr/share/mime", data / "mime");
    const fs::path script = dir.path() / "recorder";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << (dir.path() / "args.tmp").string() << " && mv "
                          << (dir.path() / "args.tmp").string() << " " << args.string() << "\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(data / "applications" / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %f\nMimeType=text/html;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\ntext/html=recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
  }

  // What the stand-in received, once it has run (it writes its file in one rename).
  std::string received() const {
    for (int i = 0; i < 2000 && !fs::exists(args); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(args);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir dir;
  fs::path args = dir.path() / "args";
};

TEST_F(Launcher, HandsTheFileToTheDefaultApplicationAsOneArgument) {
  const fs::path report = dir.path() / "a report; $(touch pwned) & more.html";
  std::ofstream(report) << "<!doctype html><title>x</title>";
  auto launched = tavro::platform::launch_default(report);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(received(), report.string() + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));  // no shell ever sees the name
}

TEST_F(Launcher, FailuresAreGiosMessages) {
  EXPECT_EQ(tavro::platform::launch_default("relative.html").error(),
            "The pathname \xe2\x80\x9crelative.html\xe2\x80\x9d is not an absolute path");
  const fs::path other = dir.path() / "notes.unknown-kind";
  std::ofstream(other) << '\0' << "binary";
  auto none = tavro::platform::launch_default(other);
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());
  EXPECT_FALSE(fs::exists(args));  // nothing was started
}

}  // namespace
