// The main window's saved state through the start-up and the loop: the file in the data folder
// gives the first window its size, and quitting writes the state back. Each case has its own
// XDG_DATA_HOME.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavro/desktop/start_windows.hpp"
#include "tavro/platform/paths.hpp"
#include "tavro/window/state.hpp"
#include "tavro_test/data_home.hpp"
#include "tavro_test/window_fixture.hpp"

namespace desktop_test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "Tavro State";

class WindowStateTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    state.prepared_name = std::string(kName);
  }

  // The file where the application's data folder is (platform::app_dir, under the private home).
  static fs::path state_file() { return platform::app_dir(kName).value() / "window-state"; }

  static void write_state_file(const std::string& text) {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << text;
  }

  // Builds the configured windows as the start-up does: a 900 × 640 main window and a second.
  void start() {
    window::WindowConfig main;
    main.label = "main";
    window::WindowConfig second;
    second.label = "second";
    const std::vector<window::WindowConfig> configs = {main, second};
    open_start_windows(state, configs);
  }

  OpenWindow& main_window() { return *state.find(state.main_window.value()); }
  OpenWindow& second_window() { return *state.find(*state.id_of_label("second")); }

  // Waits until GTK reports the window mapped at this size; false when it never does.
  static bool sized(GtkWindow* window, int width, int height) {
    return iterate_until([&] {
      int w = 0;
      int h = 0;
      gtk_window_get_size(window, &w, &h);
      return gtk_widget_get_mapped(GTK_WIDGET(window)) && w == width && h == height;
    });
  }

  PrivateDataHome data_home_;
};

TEST_F(WindowStateTest, TheSavedSizeGoesToTheMainWindowOnly) {
  struct Row {
    std::string name;
    std::optional<std::string> file;
    bool remember;
    int width;
    int height;
    std::optional<std::pair<int, int>> at = std::nullopt;
  };
  const std::vector<Row> rows = {
      {"a saved size", "700 500 - - 0", true, 700, 500},
      {"a saved size and an on-screen position", "720 480 100 80 0", true, 720, 480,
       std::pair{100, 80}},
      {"remembering off", "700 500 - - 0", false, 900, 640},
      {"no file", std::nullopt, true, 900, 640},
      {"a file of four fields", "700 500 - -", true, 900, 640},
      // A saved size larger than the 1440 × 900 screen opens at the screen's size: a window of
      // the toolkit's largest size never draws its interface.
      {"a size of 16384 × 16384", "16384 16384 - - 0", true, 1440, 900},
      {"a width of 99999", "99999 500 - - 0", true, 1440, 500},
      {"a size of 1e308", "1e308 1e308 - - 0", true, 1440, 900},
      {"a huge size at an on-screen position", "16384 16384 0 0 0", true, 1440, 900,
       std::pair{0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(state_file(), ec);
    if (row.file) write_state_file(*row.file);
    state.remember_window = row.remember;
    start();
    GtkWindow* main = main_window().window;
    EXPECT_TRUE(sized(main, row.width, row.height));
    if (row.at) {
      EXPECT_TRUE(iterate_until([&] {
        int x = 0;
        int y = 0;
        gtk_window_get_position(main, &x, &y);
        return std::pair{x, y} == *row.at;
      }));
    }
    EXPECT_TRUE(sized(second_window().window, 900, 640));
    for (const std::uint64_t id : {*state.main_window, *state.id_of_label("second")}) {
      close_window(state, id);
    }
    state.main_window.reset();
    state.exit_code.reset();
  }
}

TEST_F(WindowStateTest, AnOversizedSavedStateIsWrittenBackAtTheScreensSize) {
  write_state_file("16384 16384 - - 0");
  state.remember_window = true;
  start();
  GtkWindow* main = main_window().window;
  ASSERT_TRUE(sized(main, 1440, 900));
  on_event(state, UserEvent{UserEvent::Quit{}});
  const auto saved = window::read_window_state(kName);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->width, 1440);
  EXPECT_EQ(saved->height, 900);
  for (const std::uint64_t id : {*state.main_window, *state.id_of_label("second")}) {
    close_window(state, id);
  }
}

TEST_F(WindowStateTest, QuittingWritesTheMainWindowsState) {
  struct Row {
    std::string name;
    bool remember;
    bool written;
  };
  const std::vector<Row> rows = {
      {"remembering on", true, true},
      {"remembering off", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(state_file(), ec);
    state.remember_window = row.remember;
    start();
    GtkWindow* main = main_window().window;
    ASSERT_TRUE(sized(main, 900, 640));
    gtk_window_resize(main, 640, 480);
    ASSERT_TRUE(sized(main, 640, 480));

    on_event(state, UserEvent{UserEvent::Quit{}});
    EXPECT_EQ(state.exit_code, 0);
    EXPECT_EQ(fs::exists(state_file()), row.written);
    if (row.written) {
      const auto saved = window::read_window_state(kName);
      ASSERT_TRUE(saved.has_value());
      EXPECT_EQ(saved->width, 640);
      EXPECT_EQ(saved->height, 480);
      EXPECT_FALSE(saved->maximized);
    }
    for (const std::uint64_t id : {*state.main_window, *state.id_of_label("second")}) {
      close_window(state, id);
    }
    state.main_window.reset();
    state.exit_code.reset();
  }
}

}  // namespace
}  // namespace desktop_test
