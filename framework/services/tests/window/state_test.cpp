// The window-state file: its line read and written, the file in the data folder, and the rule
// that decides whether a saved position still lies on a screen.

#include "tavro/window/state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tavro/platform/paths.hpp"
#include "tavro/window/screens.hpp"
#include "tavro_test/files.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro::window::Display;
using tavro::window::WindowState;

TEST(WindowStateLine, Parses) {
  struct Case {
    const char* text;
    std::optional<WindowState> want;
  };
  // The line holds width, height, x, y and the maximized flag, whereas WindowState starts with x
  // and y. A "-" leaves that coordinate empty, each one independently of the other. Sizes are read
  // as floating-point numbers, so "1e3" is a width of 1000, but positions are 32-bit integers, so
  // "1e3" as an x drops the line.
  const Case cases[] = {
      {"1180 820 - - 0", WindowState{std::nullopt, std::nullopt, 1180, 820, false}},
      {"1180 820 100 200 1", WindowState{100, 200, 1180, 820, true}},
      {"1180.5 820.25 -1300 200 0", WindowState{-1300, 200, 1180.5, 820.25, false}},
      {"1180 820 +100 +200 0", WindowState{100, 200, 1180, 820, false}},
      {"1180 820 -2147483648 2147483647 0",
       WindowState{-2147483647 - 1, 2147483647, 1180, 820, false}},
      {"1180 820 100 - 0", WindowState{100, std::nullopt, 1180, 820, false}},
      {"1e3 8.2e2 - - 0", WindowState{std::nullopt, std::nullopt, 1000, 820, false}},
      {"+1180 820 - - 0", WindowState{std::nullopt, std::nullopt, 1180, 820, false}},
      // Anything but exactly "0" is maximized.
      {"1180 820 100 200 yes", WindowState{100, 200, 1180, 820, true}},
      {"1180 820 100 200 00", WindowState{100, 200, 1180, 820, true}},
      // White space of any kind and amount separates; further fields are ignored.
      {"  1180\t820\n-  -\r\n0\n", WindowState{std::nullopt, std::nullopt, 1180, 820, false}},
      {"1180 820 - - 0 extra fields", WindowState{std::nullopt, std::nullopt, 1180, 820, false}},
      // A missing field or one that does not parse drops the whole state.
      {"", std::nullopt},
      {"1180 820 100 200", std::nullopt},
      {"1180 820 1e3 200 0", std::nullopt},
      {"1180 820 100.0 200 0", std::nullopt},
      {"1180 820 2147483648 200 0", std::nullopt},
      {"1180 820 100 -2147483649 0", std::nullopt},
      {"1180 820 -- - 0", std::nullopt},
      {"1180 820 +-5 - 0", std::nullopt},
      {"1180 820 + - 0", std::nullopt},
      {"1180 820 0x10 - 0", std::nullopt},
      {"wide 820 - - 0", std::nullopt},
      {"1180 820px - - 0", std::nullopt},
      {"1180 ++820 - - 0", std::nullopt},
      // A size no window can have.
      {"0 820 - - 0", std::nullopt},
      {"-1180 820 - - 0", std::nullopt},
      {"1180 nan - - 0", std::nullopt},
      {"inf 820 - - 0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::parse_window_state(c.text), c.want) << c.text;
  }
}

TEST(WindowStateLine, WritesShortestNumbersAndReadsThemBack) {
  struct Case {
    WindowState state;
    const char* want;
  };
  // The numbers are the shortest that read back as the same double. 0.1 + 0.2 is not the double
  // 0.3, so it needs all 17 digits; cutting them would break the round trip below.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, 1180, 820, false}, "1180 820 - - 0"},
      {{100, -200, 1180.5, 600.25, true}, "1180.5 600.25 100 -200 1"},
      {{-2147483647 - 1, 0, 0.1 + 0.2, 1e-3, false}, "0.30000000000000004 0.001 -2147483648 0 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::format_window_state(c.state), c.want);
    EXPECT_EQ(tavro::window::parse_window_state(c.want), c.state) << c.want;
  }
}

// The data folder under a private XDG_DATA_HOME.
class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv runs, since changing the variable can invalidate the
    // pointer that getenv returned.
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data" / "home").c_str(), 1);
  }
  // An unset variable is put back as unset, not as an empty string, so later tests in the same
  // process find the environment as it was.
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  // The path depends on XDG_DATA_HOME at the moment of the call, so this is only meaningful
  // between SetUp and TearDown. The result of app_dir is dereferenced unchecked, which relies on
  // the variable being set.
  [[nodiscard]] fs::path file() const { return *tavro::platform::app_dir(kName) / "window-state"; }

  static constexpr const char* kName = "Tavro Mox";
  // SetUp points the variable at data/home under this directory without creating either level, so
  // a test starts with no data root at all.
  tavro_test::TempDir dir_;
  // Empty means the variable was not set before the test.
  std::optional<std::string> saved_;
};

TEST_F(WindowStateFile, WriteCreatesTheFolderAndReplacesTheLine) {
  using tavro::window::read_window_state;
  using tavro::window::write_window_state;
  // This has to come before the first write, while neither the file nor its folder exists.
  EXPECT_EQ(read_window_state(kName), std::nullopt);  // no file yet

  const WindowState first{100, 200, 1180.5, 820, true};
  write_window_state(kName, first);
  // The folder name is derived from the application name: "Tavro Mox" becomes "tavro-mox".
  EXPECT_EQ(file(), dir_.path() / "data" / "home" / "tavro-mox" / "window-state");
  EXPECT_EQ(tavro::test::read_text(file()), "1180.5 820 100 200 1");
  EXPECT_EQ(read_window_state(kName), first);

  // The second line is shorter than the first, so a write over the old bytes that did not cut the
  // file would leave a tail and fail the text check.
  const WindowState second{std::nullopt, std::nullopt, 920, 640, false};
  write_window_state(kName, second);
  EXPECT_EQ(tavro::test::read_text(file()), "920 640 - - 0");
  EXPECT_EQ(read_window_state(kName), second);
  // Only the file itself is left in the folder: no temporary or backup copies.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}),
            1);
}

TEST_F(WindowStateFile, UnreadableContentIsNoState) {
  // write_text below needs the folder, which in other tests is made by write_window_state.
  fs::create_directories(file().parent_path());
  // The first entry lacks the fifth field. The second has all five, and a last field other than
  // "0" would normally mean maximized, so it is the byte \xff, which never occurs in UTF-8, that
  // drops the state.
  const std::string bad[] = {"1180 820 - -", "1180 820 - - \xff", "\xff\xfe", ""};
  for (const auto& content : bad) {
    tavro::test::write_text(file(), content);
    EXPECT_EQ(tavro::window::read_window_state(kName), std::nullopt) << content;
  }
  // A folder where the file should be cannot be read either.
  fs::remove(file());
  // A directory can exist at this path and still not be readable as a file, so a check for
  // existence alone would not be enough.
  fs::create_directory(file());
  EXPECT_EQ(tavro::window::read_window_state(kName), std::nullopt);
}

TEST_F(WindowStateFile, WriteFailuresAreIgnored) {
  // The data root is a plain file, so the folder cannot be made: nothing happens.
  fs::create_directories(dir_.path() / "data");
  // Only data is created as a folder; home, which the variable names as the root, is this file.
  tavro::test::write_text(dir_.path() / "data" / "home", "not a folder");
  // The call returns nothing and must not throw, so the evidence of a quiet failure is that the
  // plain file keeps its text and a later read finds no state.
  tavro::window::write_window_state(kName, {1, 2, 3, 4, true});
  EXPECT_EQ(tavro::test::read_text(dir_.path() / "data" / "home"), "not a folder");
  EXPECT_EQ(tavro::window::read_window_state(kName), std::nullopt);
}

TEST(PositionOnScreen, NeedsWidthAndTitleStripOnOneDisplay) {
  const Display plain{0, 0, 1440, 900, 1};
  const Display retina{0, 0, 2880, 1800, 2};
  const Display right_of_plain{1440, 0, 1440, 900, 1};
  struct Case {
    const char* what;
    std::optional<std::int32_t> x, y;
    std::vector<Display> displays;
    bool want;
  };
  // At least 64 points of the window's width and a strip 24 points high must lie on one display.
  // With a width of 1180, x = -1116 leaves 64 points visible and -1117 leaves 63. Positions are in
  // pixels: 140 pixels from the right edge at scale 2 are 70 points, enough, while 120 are only
  // 60.
  const Case cases[] = {
      {"well inside", 100, 200, {plain}, true},
      {"width off the left edge (1180 - 1300 < 0)", -1300, 200, {plain}, false},
      {"64 points left at the left edge", -1116, 200, {plain}, true},
      {"63 points left at the left edge", -1117, 200, {plain}, false},
      {"70 points on the right edge at scale 2", 2880 - 140, 200, {retina}, true},
      {"60 points on the right edge at scale 2", 2880 - 120, 200, {retina}, false},
      {"title strip just fits at the bottom", 100, 900 - 24, {plain}, true},
      {"title strip one pixel short at the bottom", 100, 900 - 23, {plain}, false},
      {"title strip one pixel above the top", 100, -1, {plain}, false},
      {"on the second display", 1500, 100, {plain, right_of_plain}, true},
      {"beyond every display", 3000, 100, {plain, right_of_plain}, false},
      {"no displays", 100, 200, {}, false},
      {"no x", std::nullopt, 200, {plain}, false},
      {"no y", 100, std::nullopt, {plain}, false},
  };
  for (const auto& c : cases) {
    // The height plays no part: at y = 876 the window reaches far below the 900-pixel display and
    // is still accepted, because its title strip fits.
    const WindowState state{c.x, c.y, 1180, 820, false};
    EXPECT_EQ(tavro::window::position_on_screen(state, c.displays), c.want) << c.what;
  }
}

TEST(FitToScreen, ASizeLargerThanTheScreenItOpensOnBecomesTheScreens) {
  const Display plain{0, 0, 1440, 900, 1};
  const Display retina{1440, 0, 2880, 1800, 2};  // 1440 × 900 points
  const Display small{0, 0, 1024, 768, 1};
  struct Case {
    const char* what;
    WindowState saved;
    std::vector<Display> displays;
    double width, height;
  };
  // Width and height are limited separately, so 99999 × 500 becomes 1440 × 500. The display is the
  // one the saved position lies on, or else the first in the list, which is why listing small
  // first gives 1024 × 768. The limit is in points: the second display's 2880 × 1800 pixels at
  // scale 2 allow 1440 × 900.
  const Case cases[] = {
      {"16384 × 16384, no position: the primary display",
       {std::nullopt, std::nullopt, 16384, 16384, false},
       {small, plain},
       1024,
       768},
      {"99999 wide", {std::nullopt, std::nullopt, 99999, 500, false}, {plain}, 1440, 500},
      {"1e308 × 1e308", {std::nullopt, std::nullopt, 1e308, 1e308, false}, {plain}, 1440, 900},
      {"a size that fits stays", {100, 100, 1180, 820, false}, {plain}, 1180, 820},
      {"on the second display, in its points",
       {1500, 100, 16384, 16384, false},
       {plain, retina},
       1440,
       900},
      {"a position off every display: the primary",
       {9000, 9000, 5000, 5000, false},
       {small, plain},
       1024,
       768},
      {"no displays: unchanged",
       {std::nullopt, std::nullopt, 16384, 16384, false},
       {},
       16384,
       16384},
  };
  for (const auto& c : cases) {
    const WindowState fitted = tavro::window::fit_to_screen(c.saved, c.displays);
    EXPECT_EQ(fitted.width, c.width) << c.what;
    EXPECT_EQ(fitted.height, c.height) << c.what;
    // Only the size is adjusted; an x of 9000 that lies off every display comes back as it was.
    EXPECT_EQ(fitted.x, c.saved.x) << c.what;
  }
}

}  // namespace
