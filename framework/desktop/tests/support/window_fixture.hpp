#pragma once

// A window of the real desktop layer in the test process: GTK on this thread, a runtime for the
// page's requests, a Runner with a small command table and a recording opener, and the loop
// state the windows are recorded in (`iterate_until`, main_loop.hpp, turns the main context).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/desktop/loop.hpp"
#include "tavro/desktop/main_thread.hpp"
#include "tavro/desktop/webview/window.hpp"
#include "tavro/event.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/shell/embedded.hpp"
#include "tavro/shell/runner.hpp"
#include "tavro_test/echo.hpp"

namespace desktop_test {

using namespace tavro;
using namespace tavro::desktop;

inline constexpr std::string_view kToken = "t0k3n";

// Keeps every target instead of launching anything.
class RecordingOpener final : public platform::Opener {
 public:
  rt::Task<std::expected<void, std::string>> open(std::string target) override {
    std::lock_guard lock(mu_);
    opened_.push_back(std::move(target));
    co_return std::expected<void, std::string>{};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

// How the web view's page load ended: unknown while it runs, else finished or failed.
struct LoadWatch {
  bool finished = false;
  bool failed = false;
};

inline void watch_load(WebKitWebView* view) {
  auto* watch = new LoadWatch();
  g_object_set_data_full(G_OBJECT(view), "test-load", watch,
                         [](gpointer p) { delete static_cast<LoadWatch*>(p); });
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_FINISHED) {
          static_cast<LoadWatch*>(g_object_get_data(G_OBJECT(v), "test-load"))->finished = true;
        }
      }),
      nullptr);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, gchar*, GError*, gpointer) {
                     static_cast<LoadWatch*>(g_object_get_data(G_OBJECT(v), "test-load"))->failed =
                         true;
                     return FALSE;
                   }),
                   nullptr);
}

// Waits for the page load to end; true when it reached load-finished without failing.
inline bool loaded(WebKitWebView* view) {
  auto* watch = static_cast<LoadWatch*>(g_object_get_data(G_OBJECT(view), "test-load"));
  if (!watch) return false;
  if (!iterate_until([&] { return watch->finished; })) return false;
  return !watch->failed;
}

// Runs `body` as an async function in the page (a returned promise is awaited) and gives its
// result as text, or "error: " and the message.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Out {
    std::optional<std::string> text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          o->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
          return;
        }
        gchar* s = jsc_value_to_string(value);
        o->text = s ? s : "";
        g_free(s);
        g_object_unref(value);
      },
      &out);
  if (!iterate_until([&] { return out.text.has_value(); })) return "error: no answer in time";
  return *out.text;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    claim_main_thread();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    Container c;
    c.bind<platform::Opener>(opener);
    auto registry = std::make_shared<command::CommandRegistry>();
    registry->register_command(std::make_unique<tavro_test::Echo>());
    (void)registry->finalize();
    runner = std::make_shared<shell::Runner>(Ctx::seal(std::move(c)), registry,
                                             event::EventBus::with_batch_window({}));
    runner->runtime = rt_.executor();
    runner->security.token = std::string(kToken);
    runner->assets = shell::assets::embedded_resolver();
    state.runner = runner;
    state.display_name = "Tavro";
    set_current_loop(&state);
  }

  void TearDown() override {
    while (!state.windows.empty()) {
      gtk_widget_destroy(GTK_WIDGET(state.windows.begin()->second.window));
      state.windows.erase(state.windows.begin());
    }
    set_current_loop(nullptr);
    rt_.shutdown();
  }

  // Builds and records a window; the first becomes the main window.
  OpenWindow& open(window::WindowConfig config) {
    auto built = webview::build_window(runner, config, false);
    watch_load(built.window.view);
    record_window(state, built.window, config.label);
    if (!state.main_window) state.main_window = built.id;
    return *state.find(built.id);
  }
  OpenWindow& open_label(std::string label) {
    window::WindowConfig config;
    config.label = std::move(label);
    return open(std::move(config));
  }

  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<shell::Runner> runner;
  LoopState state;

 private:
  rt::Runtime rt_{2};
};

}  // namespace desktop_test
