// The file dialogs on the suite's private X server: the awaiting task stays suspended while the
// dialog is open and resumes with what the user chose (played here by answering the dialog).

#include "tavro/desktop/services/dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/co_spawn.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tavro/desktop/main_thread.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/main_loop.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro;
namespace fs = std::filesystem;
namespace services = tavro::desktop::services;

namespace {

using desktop_test::iterate_until;

// The file chooser dialog that is showing, if any.
GtkWidget* showing_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data))) {
      found = GTK_WIDGET(at->data);
    }
  }
  g_list_free(windows);
  return found;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    desktop::claim_main_thread();
    std::ofstream(dir_.path() / "report.csv") << "a,b\n";
  }

  // Runs `task` on a runtime while the main loop turns; `answer` plays the user.
  template <class T, class Answer>
  std::optional<T> run(rt::Task<T> task, Answer answer) {
    rt::Runtime runtime(1, 1);
    std::atomic<bool> finished{false};
    std::optional<T> got;
    asio::co_spawn(runtime.executor(), std::move(task), [&](std::exception_ptr, T value) {
      got = std::move(value);
      finished = true;
      g_main_context_wakeup(nullptr);  // the main loop may be waiting in poll
    });
    GtkWidget* dialog = nullptr;
    EXPECT_TRUE(iterate_until([&] { return (dialog = showing_chooser()) != nullptr; }));
    if (dialog == nullptr) return std::nullopt;
    EXPECT_FALSE(finished.load()) << "the task waits while the dialog is open";
    answer(GTK_FILE_CHOOSER(dialog));
    // The user's press of the dialog's button.
    gtk_button_clicked(
        GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), answered_)));
    EXPECT_TRUE(iterate_until([&] { return finished.load(); }));
    return got;
  }

  tavro_test::TempDir dir_;
  gint answered_ = GTK_RESPONSE_ACCEPT;
  services::NativeDialogs dialogs_;
};

}  // namespace

TEST_F(Dialogs, OpenAnswersTheChosenFile) {
  const fs::path file = dir_.path() / "report.csv";
  auto got =
      run(dialogs_.open(
              {.title = "Import", .start_dir = dir_.path(), .filters = {{"Tables", {"csv"}}}}),
          [&](GtkFileChooser* chooser) {
            gtk_file_chooser_select_filename(chooser, file.c_str());
            // The selection lands once the folder has loaded.
            iterate_until([&] {
              GSList* files = gtk_file_chooser_get_files(chooser);
              const bool some = files != nullptr;
              g_slist_free_full(files, g_object_unref);
              return some;
            });
          });
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, std::vector<fs::path>{file});
}

TEST_F(Dialogs, CancellingAnswersNothingChosen) {
  answered_ = GTK_RESPONSE_CANCEL;
  auto opened = run(dialogs_.open({}), [](GtkFileChooser*) {});
  ASSERT_TRUE(opened.has_value() && opened->has_value());
  EXPECT_TRUE((*opened)->empty());
  auto saved = run(dialogs_.save({.default_name = "audit.pdf"}), [](GtkFileChooser*) {});
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ(**saved, std::nullopt);
}
