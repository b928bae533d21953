// PDF export of a real web view in a real window (on the suite's private X server): the bytes,
// the page size, the refusals that come before any printing, and the private temporary folder
// that is gone once the answer is in.

#include "tavro/desktop/pdf/export.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tavro/desktop/main_thread.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro_test/main_loop.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro;
namespace fs = std::filesystem;

namespace {

using desktop_test::iterate_until;

class PdfExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every temporary file of the export goes below this folder, so the test sees what is left.
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // export_pdf refuses a call from any thread but the main one, so this thread has to be claimed
    // before a case exports.
    desktop::claim_main_thread();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_widget_show_all(window_);
    // Connected before the load starts, so the finished event can't be missed. The handler is a
    // plain function pointer without captures, so the flag travels as its user data.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
                     }),
                     &loaded_);
    webkit_web_view_load_html(view_,
                              "<html><body><h1>Quarterly audit</h1><p>Text.</p></body>"
                              "</html>",
                              "about:blank");
    // Loading needs the main loop to turn, and the exports need a finished page to print.
    ASSERT_TRUE(iterate_until([this] { return loaded_; }));
  }

  void TearDown() override {
    // The window is null when SetUp stopped before creating it. Destroying it takes the web view
    // along.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    ::unsetenv("TMPDIR");
  }

  // Starts one export and turns the main loop until its answer arrives, since the printing itself
  // needs the loop. The answer is stored on the first successful receive, and the channel isn't
  // read again after that.
  platform::PdfAnswer export_now(window::PdfPage page) {
    auto [tx, rx] = rt::channel<platform::PdfAnswer>(1);
    desktop::pdf::export_pdf(view_, std::move(page), std::move(tx));
    std::optional<platform::PdfAnswer> answer;
    EXPECT_TRUE(iterate_until([&] {
      if (!answer) answer = rx.try_recv();
      return answer.has_value();
    }));
    // When the wait runs out, a text takes the place of the answer, so the caller's check for
    // bytes fails with a message instead of reading an empty optional.
    return answer.value_or(platform::PdfAnswer(std::string("no answer")));
  }

  [[nodiscard]] bool temp_is_empty() const { return fs::is_empty(temp_.path()); }

  tavro_test::TempDir temp_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

// The first page's size in points, from its /MediaBox.
std::optional<std::pair<double, double>> media_box(const Bytes& pdf) {
  // Searches the raw bytes and uses the first box found; none gives nullopt. The size is the
  // difference of the corners, so "[0 0 612 792]" gives 612 by 792. A box inside a compressed
  // stream would not be found.
  const std::string text(pdf.begin(), pdf.end());
  static const std::regex box(
      R"(/MediaBox\s*\[\s*([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+))");
  std::smatch m;
  if (!std::regex_search(text, m, box)) return std::nullopt;
  return std::pair{std::stod(m[3]) - std::stod(m[1]), std::stod(m[4]) - std::stod(m[2])};
}

}  // namespace

TEST_F(PdfExport, WritesThePageInTheAskedSizeAndLeavesNoFileBehind) {
  struct Row {
    const char* name;
    window::PdfPage page;
    double width, height;  // points
  };
  // A4 is 210 × 297 mm, which at 72 points to the inch is 595.3 × 841.9; letter is 8.5 × 11
  // inches, or 612 × 792. Landscape swaps the two, and margins must leave the page size as it is.
  const Row rows[] = {
      {"a4 by default", {}, 595.3, 841.9},
      {"letter landscape", {.paper = "letter", .landscape = true}, 792, 612},
      {"a4 landscape, own margins",
       {.paper = "a4", .landscape = true, .margins = window::PdfMargins{0, 5, 100, 0}},
       841.9,
       595.3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = export_now(row.page);
    // The text is only taken out of the answer when the check fails, and then the answer does hold
    // a string.
    ASSERT_TRUE(std::holds_alternative<Bytes>(answer)) << std::get<std::string>(answer);
    const Bytes& pdf = std::get<Bytes>(answer);
    // Ensures that the four bytes compared next exist.
    ASSERT_GT(pdf.size(), 4U);
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 4), "%PDF");
    const auto size = media_box(pdf);
    ASSERT_TRUE(size.has_value());
    EXPECT_NEAR(size->first, row.width, 1.0);
    EXPECT_NEAR(size->second, row.height, 1.0);
    // The answer has only just arrived, so the temporary files must already be gone when it is
    // sent.
    EXPECT_TRUE(temp_is_empty());
    EXPECT_EQ(desktop::pdf::exports_in_flight(), 0U);
  }
}

TEST_F(PdfExport, ExportsAtOnceEachGetTheirOwnAnswer) {
  // A second window with its own web view, and two exports of the first view.
  GtkWidget* other_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* other_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(other_window), GTK_WIDGET(other_view));
  gtk_widget_show_all(other_window);
  bool other_loaded = false;
  g_signal_connect(other_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
                   }),
                   &other_loaded);
  webkit_web_view_load_html(other_view, "<p>Other window</p>", "about:blank");
  ASSERT_TRUE(iterate_until([&] { return other_loaded; }));

  struct Pending {
    WebKitWebView* view;
    window::PdfPage page;
    double width;
    rt::Receiver<platform::PdfAnswer> rx;
    std::optional<platform::PdfAnswer> answer;
  };
  std::vector<Pending> pending;
  for (auto [view, paper, width] :
       {std::tuple{view_, "a4", 595.3}, {view_, "letter", 612.0}, {other_view, "letter", 612.0}}) {
    // Each export has its own channel, so an answer that went to the wrong request would show up
    // as a wrong page width below.
    auto [tx, rx] = rt::channel<platform::PdfAnswer>(1);
    desktop::pdf::export_pdf(view, {.paper = paper}, std::move(tx));
    pending.push_back({view, {.paper = paper}, width, std::move(rx), std::nullopt});
  }
  // The loop hasn't turned since the three calls, so none can have finished and all of them
  // overlap.
  EXPECT_EQ(desktop::pdf::exports_in_flight(), 3U);
  ASSERT_TRUE(iterate_until([&] {
    bool all = true;
    for (auto& p : pending) {
      // A receiver that has delivered is skipped, while the others are polled on every turn, in
      // whatever order the exports finish.
      if (!p.answer) p.answer = p.rx.try_recv();
      all = all && p.answer.has_value();
    }
    return all;
  }));
  for (auto& p : pending) {
    SCOPED_TRACE(*p.page.paper);
    ASSERT_TRUE(std::holds_alternative<Bytes>(*p.answer)) << std::get<std::string>(*p.answer);
    EXPECT_NEAR(media_box(std::get<Bytes>(*p.answer))->first, p.width, 1.0);
  }
  EXPECT_EQ(desktop::pdf::exports_in_flight(), 0U);
  EXPECT_TRUE(temp_is_empty());
  // The load handler holds a pointer to the local other_loaded, so the second view has to go
  // before this function returns.
  gtk_widget_destroy(other_window);
}

TEST_F(PdfExport, RefusalsAreAnsweredBeforeAnythingPrints) {
  struct Row {
    const char* name;
    window::PdfPage page;
    std::string text;
  };
  // Paper names are case-sensitive. The upper margin limit is inclusive: 100 is accepted in the
  // test of page sizes, while 100.5 is refused here. NaN needs its own row because it compares
  // false with both limits, so a check for "below 0 or above 100" would let it through.
  const Row rows[] = {
      {"capital letter", {.paper = "Letter"}, "not a paper size: Letter (a4 or letter)"},
      {"a3", {.paper = "a3"}, "not a paper size: a3 (a4 or letter)"},
      {"over 100",
       {.margins = window::PdfMargins{.top = 100.5}},
       "margins are millimetres, from 0 to 100"},
      {"negative",
       {.margins = window::PdfMargins{.left = -1}},
       "margins are millimetres, from 0 to 100"},
      {"not a number",
       {.margins = window::PdfMargins{.right = std::nan("")}},
       "margins are millimetres, from 0 to 100"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto [tx, rx] = rt::channel<platform::PdfAnswer>(1);
    desktop::pdf::export_pdf(view_, row.page, std::move(tx));
    auto answer = rx.try_recv();  // at once: no turn of the loop
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(std::holds_alternative<std::string>(*answer));
    EXPECT_EQ(std::get<std::string>(*answer), row.text);
    EXPECT_EQ(desktop::pdf::exports_in_flight(), 0U);
  }
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(PdfExport, NeedsTheMainThreadAndAWindow) {
  {
    auto [tx, rx] = rt::channel<platform::PdfAnswer>(1);
    // The sender moves into the thread's lambda, which must be mutable to pass it on to
    // export_pdf.
    std::thread other(
        [&, tx = std::move(tx)]() mutable { desktop::pdf::export_pdf(view_, {}, std::move(tx)); });
    // Joined before the channel is read, so the refusal has been sent by the time try_recv looks
    // for it.
    other.join();
    auto answer = rx.try_recv();
    ASSERT_TRUE(answer && std::holds_alternative<std::string>(*answer));
    EXPECT_EQ(std::get<std::string>(*answer), "not on the main thread");
  }
  {
    // A new widget has a floating reference that a container would normally take over. This view
    // gets no container, so the test takes the reference itself and gives it back after destroying
    // the view.
    auto* loose = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    auto [tx, rx] = rt::channel<platform::PdfAnswer>(1);
    desktop::pdf::export_pdf(loose, {}, std::move(tx));
    auto answer = rx.try_recv();
    ASSERT_TRUE(answer && std::holds_alternative<std::string>(*answer));
    EXPECT_EQ(std::get<std::string>(*answer), "the webview isn't in a window");
    gtk_widget_destroy(GTK_WIDGET(loose));
    g_object_unref(loose);
  }
  EXPECT_TRUE(temp_is_empty());
}
