// The desktop backends of the page's system services on the suite's private X server: the
// clipboard's text round trip and PNG check (directly and through the awaiting task), and a
// notification refused when no notification service answers.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "tavro/container.hpp"
#include "tavro/desktop/main_thread.hpp"
#include "tavro/desktop/services/clipboard.hpp"
#include "tavro/desktop/services/dialogs.hpp"
#include "tavro/desktop/services/notifier.hpp"
#include "tavro/desktop/services/provider.hpp"
#include "tavro/log.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/main_loop.hpp"

using namespace tavro;
namespace services = tavro::desktop::services;

namespace {

using desktop_test::iterate_until;

using TextAnswer = std::expected<std::string, std::string>;

// Sends the answer through a one-slot channel and polls it without blocking, so this thread stays
// free to turn the main context while the read is under way. Call it on the main thread only.
TextAnswer read_clipboard() {
  auto [tx, rx] = rt::channel<TextAnswer>(1);
  services::read_text_on_main_thread(std::move(tx));
  std::optional<TextAnswer> got;
  EXPECT_TRUE(iterate_until([&] {
    // `iterate_until` may test the condition twice in a row, so an answer already taken must be
    // kept; a second `try_recv` would overwrite it with nothing.
    if (!got) got = rx.try_recv();
    return got.has_value();
  }));
  // A timeout only records a failure above, so the function still has to return something; this
  // error text matches none of the expected rows.
  return got.value_or(std::unexpected(std::string("no answer")));
}

// A PNG made by GdkPixbuf itself: 2×1 pixels unless told otherwise.
std::vector<std::uint8_t> small_png(int width = 2, int height = 1) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  // One uniform colour lets even a huge image compress to a small file, which the memory limit
  // test depends on.
  gdk_pixbuf_fill(image, 0x80808080U);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr);
  // The pixbuf library hands the buffer over to the caller, so the bytes are copied out before
  // `g_free`.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(image);
  return out;
}

class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a
    // display.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    desktop::claim_main_thread();
  }
};

}  // namespace

TEST_F(Services, ClipboardTextRoundTrip) {
  struct Row {
    std::string written;
    TextAnswer read;
  };
  // Writing the empty text succeeds, yet reading it back gives the error for an empty clipboard.
  // That row also shows that the write replaced the text of the row before it.
  const Row rows[] = {
      {"Crawl finished: 42 pages", std::string("Crawl finished: 42 pages")},
      {"zwölf \u2026 ✓", std::string("zwölf \u2026 ✓")},
      {"", std::unexpected(std::string(services::kClipboardEmpty))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    ASSERT_TRUE(services::write_text_on_main_thread(row.written).has_value());
    EXPECT_EQ(read_clipboard(), row.read);
  }
}

TEST_F(Services, ClipboardTakesOnlyPngImages) {
  EXPECT_TRUE(services::write_png_on_main_thread(small_png()).has_value());
  auto png = small_png();
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The 20 bytes of the cut PNG hold the 8-byte signature, the first chunk's 4-byte length and
  // 4-byte type, and the 4-byte width. The signature is intact, so a check of that alone would
  // accept the file.
  const Row rows[] = {
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00}},
      {"empty", {}},
      {"cut short", std::vector<std::uint8_t>(png.begin(), png.begin() + 20)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto done = services::write_png_on_main_thread(row.bytes);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with("not a PNG: ")) << done.error();
    // The message must be longer than its prefix, so that a reason follows it.
    EXPECT_GT(done.error().size(), std::string_view("not a PNG: ").size());
  }
}

TEST_F(Services, AClipboardImageOverTheDecodersMemoryLimitIsRefused) {
  // 4,097 × 4,096 RGBA pixels take 16 KiB more than 64 MiB; the file itself is small.
  const auto png = small_png(4'097, 4'096);
  // Keeps the encoded file below 1 MiB, so the refusal can only come from the decoded size.
  ASSERT_LT(png.size(), 1u << 20);
  auto done = services::write_png_on_main_thread(png);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(),
            "not a PNG: an image of 4097 \u00d7 4096 pixels needs more than the decoder's memory "
            "limit of 64 MiB");
}

TEST_F(Services, TheAwaitingTaskGetsTheMainThreadsAnswer) {
  rt::Runtime runtime(1, 1);
  services::NativeClipboard board;
  std::atomic<bool> finished{false};
  std::optional<TextAnswer> got;
  // The lambda takes the clipboard as a parameter instead of capturing it. The closure dies at the
  // end of this statement, while the coroutine frame keeps its parameters for as long as the task
  // runs.
  asio::co_spawn(
      runtime.executor(),
      [](services::NativeClipboard& b) -> rt::Task<TextAnswer> {
        std::string text = "from a task";
        auto written = co_await b.write_text(std::move(text));
        if (!written) co_return std::unexpected(written.error());
        co_return co_await b.read_text();
      }(board),
      [&](std::exception_ptr, TextAnswer answer) {
        // The answer is stored before the atomic flag is set, so the main thread can read `got`
        // without a lock once it sees `finished`.
        got = std::move(answer);
        finished = true;
        g_main_context_wakeup(nullptr);  // the main loop may be waiting in poll
      });
  ASSERT_TRUE(iterate_until([&] { return finished.load(); }));
  EXPECT_EQ(got, TextAnswer(std::string("from a task")));
}

namespace {

// Counts matching records among the latest 100. The count is cumulative, so the test below expects
// 1, 2 and then 3 with the same reason.
std::size_t refusals_logged(const std::string& reason) {
  std::size_t n = 0;
  for (const auto& record : log::recent(100)) {
    if (record.target == "tavro::notifications"
        && record.message == "couldn't show a notification: " + reason) {
      ++n;
    }
  }
  return n;
}

}  // namespace

TEST_F(Services, ANotificationNobodyAnswersIsRefusedAndLogged) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavro-no-bus", 1);
  bool clicked = false;
  auto shown = services::show_on_main_thread("Tavro Test", {"Crawl done", "42 pages"},
                                             [&] { clicked = true; });
  ASSERT_FALSE(shown.has_value());
  // The first refusal supplies the reference text; the later refusals must carry exactly the same
  // reason.
  const std::string reason = shown.error();
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(refusals_logged(reason), 1U);

  services::NativeNotifier notifier("Tavro Test");
  // From another thread without a click answer: the caller waits and gets the refusal.
  std::atomic<bool> returned{false};
  std::expected<void, std::string> waited;
  std::thread caller([&] {
    waited = notifier.show({"Crawl done", std::nullopt}, nullptr);
    returned = true;
    g_main_context_wakeup(nullptr);
  });
  ASSERT_TRUE(iterate_until([&] { return returned.load(); }));
  // Joining comes after the loop has turned: `show` waits for the main thread, so an earlier join
  // would leave both threads waiting for each other.
  caller.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), reason);
  EXPECT_EQ(refusals_logged(reason), 2U);

  // With one: handed over at once; the refusal is only logged, and the click never runs.
  std::expected<void, std::string> handed;
  // Joined at once, with nobody turning the main context, so a `show` that waited here would hang
  // the test.
  std::thread([&] {
    handed = notifier.show({"Crawl done", "again"}, [&] { clicked = true; });
  }).join();
  EXPECT_TRUE(handed.has_value());
  // The caller was already told of success, so the third log record is the only sign that the
  // refusal has happened.
  ASSERT_TRUE(iterate_until([&] { return refusals_logged(reason) == 3U; }));
  EXPECT_FALSE(clicked);
}

TEST_F(Services, TheProviderBindsTheDesktopBackends) {
  Container container;
  services::provider("Tavro Test")->register_services(container);
  EXPECT_NE(container.peek<notifier::Notifier>(), nullptr);
  EXPECT_NE(container.peek<platform::Dialogs>(), nullptr);
  EXPECT_NE(container.peek<platform::Clipboard>(), nullptr);
}
