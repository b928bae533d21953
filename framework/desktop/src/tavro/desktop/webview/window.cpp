/*
 * Builds the application's web view windows and carries out the later operations on them.
 * build_window creates the window, its page record, scripts and handlers, then starts the load;
 * the caller has to record the result in the LoopState before functions taking a window id can
 * find it. Each web view carries its runner as object data, which the navigation, popup and drop
 * handlers read back. Showing, hiding and Quick Look change the GTK window first and then emit an
 * event on the runner's bus. All views share one context, so automation must be allowed before the
 * first build.
 */
#include "tavro/desktop/webview/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "tavro/desktop/geometry/displays.hpp"
#include "tavro/desktop/geometry/window_state.hpp"
#include "tavro/desktop/webview/scheme.hpp"
#include "tavro/error.hpp"
#include "tavro/event.hpp"
#include "tavro/files/registry.hpp"
#include "tavro/log.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/shell/window_hooks.hpp"
#include "tavro/window/placement.hpp"
#include "tavro/window/popover.hpp"
#include "tavro/window/route.hpp"
#include "tavro/window/screens.hpp"

namespace tavro::desktop::webview {

namespace {

// Numbers start at 1 and are not reused while the process runs, so a late request or command for a
// closed window cannot reach a newer one.
std::atomic<std::uint64_t> g_next_window{1};
// Read when the context is created and again for each web view; setting it after the context
// exists would not switch automation on in that context.
bool g_automation = false;
WebKitWebContext* g_context = nullptr;

// The whole line goes out in one fwrite, since link results are printed from the executor while
// the main thread may be printing too.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Points at the view's own shared_ptr, or is null when none was stored. It is valid while the view
// lives; work that outlasts the view must copy the shared_ptr.
std::shared_ptr<shell::Runner>* runner_of(WebKitWebView* view) {
  return static_cast<std::shared_ptr<shell::Runner>*>(
      g_object_get_data(G_OBJECT(view), "tavro-runner"));
}

// ---- web view handlers --------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Responses must leave before the cast below, which fits only the navigation and new-window
  // decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: use it
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string url = raw ? raw : "";
  auto* runner = runner_of(view);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // A view without a runner has no policy to ask, so its navigation is refused and, with no opener
  // to reach either, nothing is opened.
  if (!new_window && runner && (*runner)->security.allows_navigation(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A refused target, and every new-window target, goes to the user's browser, never into a web
  // view of this application.
  webkit_policy_decision_ignore(decision);
  if (runner && !url.empty()) open_external_link(*runner, url);
  return TRUE;
}

// "create": a window.open or a link with a target that slipped past the policy decision. No web
// view is made for it; its URL goes to the opener.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  // Returning null at the end tells WebKit that no view was created, so the page's window.open
  // gets no window.
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (auto* runner = runner_of(view); runner && raw && *raw) open_external_link(*runner, raw);
  return nullptr;
}

// Drops: the drop itself is taken over (WebKit would navigate to a dropped file), the file list
// asked for, and its answer turned into chosen-file grants.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
  // Marks the data request that follows as this code's own; WebKit asks for drag data through the
  // same signal while the pointer is still moving.
  g_object_set_data(G_OBJECT(widget), "tavro-dropping", GINT_TO_POINTER(1));
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, gpointer) {
  if (!g_object_get_data(G_OBJECT(widget), "tavro-dropping")) return;  // WebKit's own request
  // Cleared at once, so the mark covers one answer and WebKit's requests during the next drag pass
  // through again.
  g_object_set_data(G_OBJECT(widget), "tavro-dropping", nullptr);
  // Keeps WebKit's own handler from also processing this data, which it did not ask for.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<files::ChosenFile> granted;
  auto* runner = runner_of(WEBKIT_WEB_VIEW(widget));
  // Null when the dropped data holds no URI list; the drop is then finished below without any
  // grant.
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  if (runner && uris) {
    auto registry = files::registry_in((*runner)->ctx);
    for (gchar** uri = uris; *uri; ++uri) {
      // Allocates a decoded local path, or gives null for a URI that is not a usable file URI. The
      // path is freed after the grant.
      gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
      if (!path) continue;  // not a local file
      std::error_code ec;
      // A path whose metadata cannot be read still counts, as a file to open.
      const bool folder = std::filesystem::is_directory(path, ec) && !ec;
      granted.push_back(
          registry->grant(path, folder ? files::ChosenKind::folder : files::ChosenKind::open));
      g_free(path);
    }
  }
  g_strfreev(uris);
  // One event carries the whole drop, and a drop without local files emits none.
  if (runner && !granted.empty()) (void)(*runner)->events.emit(event::names::file_drop, granted);
  // The drag is finished in every case, because the source waits for it. The FALSE asks the source
  // not to delete its data, so dropped files stay where they are.
  gtk_drag_finish(context, TRUE, FALSE, time);
}

// "close": WebKit asks to close the view (WebDriver closing its browsing context). It is handled
// as a close request of its window.
void on_close(WebKitWebView* view, gpointer) {
  // For a view that is in no window GTK returns the topmost widget it finds, which may be the view
  // itself, hence the type check before the cast.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  LoopState* state = current_loop();
  if (!state || !GTK_IS_WINDOW(top)) return;
  if (auto id = window_id(GTK_WINDOW(top))) request_close(*state, *id);
}

void add_script(WebKitUserContentManager* manager, std::string_view text) {
  // The copy supplies the terminating zero that WebKit's C function needs and a string_view does
  // not promise.
  const std::string source(text);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference to the script, so the local one can go.
  webkit_user_script_unref(script);
}

// ---- automation ---------------------------------------------------------------------------

#if TAVRO_WINDOW_AUTOMATION
// WebDriver's session asks for a browsing context: the main window's web view is the one.
WebKitWebView* on_session_create_web_view(WebKitAutomationSession*, gpointer) {
  LoopState* state = current_loop();
  // Until the main window is recorded there is no view to offer, and null declines the session's
  // request.
  if (!state || !state->main_window) return nullptr;
  OpenWindow* main = state->find(*state->main_window);
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  LoopState* state = current_loop();
  const std::string name = state ? state->display_name : std::string("Tavro");
  webkit_application_info_set_name(info, name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_session_create_web_view), nullptr);
}
#endif

// The window's outer frame in logical points (its position and its size as GTK reports them).
window::Rect frame_of(GtkWindow* window) {
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
          static_cast<double>(height)};
}

// The pointer's position in physical pixels of the main display (GDK reports logical pixels).
std::optional<window::Point> pointer_position(std::span<const window::Display> displays) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // A session can lack a seat or a pointer, and without a display there is no scale; the caller
  // then has no cursor to place by.
  if (!pointer || displays.empty()) return std::nullopt;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The first display's scale is used for both axes: at a scale of 2, a pointer at 300, 200
  // becomes 600, 400.
  const double s = displays.front().scale;
  return window::Point{x * s, y * s};
}

}  // namespace

// ---- pure rules -----------------------------------------------------------------------------

std::string page_url(std::string_view route) {
  while (route.starts_with('/')) route.remove_prefix(1);
  // Leading slashes are gone here, so exactly one separates origin and route: "notes" and
  // "//notes" both end as "/notes", and an empty route gives the origin plus "/".
  std::string out(kOrigin);
  out += '/';
  out += route;
  return out;
}

std::string connection_script(std::string_view token, bool bigint) {
  // The frozen object cannot be altered by the page's scripts. The bigint field is left out when
  // off, so a page reading it then finds undefined.
  std::string out = "globalThis.__TAVRO__ = Object.freeze({ token: \"";
  out += token;  // a random token needs no escaping
  out += "\", origin: \"";
  out += kOrigin;
  out += '"';
  if (bigint) out += ", bigint: true";
  out += " });";
  return out;
}

bool has_state(GtkWindow* window, GdkWindowState flag) {
  // A window that is not realized yet has no GdkWindow and reports none of the flags.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

gint gtk_length(double points) {
  constexpr double kLongest = 32767;
  // Written as a negated comparison because every comparison with NaN is false. So NaN, 0.4 and -5
  // all give 1, 419.5 rounds to 420, and 50000 is capped at 32767 before the conversion to an
  // integer.
  if (!(points >= 1)) return 1;  // also NaN
  return static_cast<gint>(std::lround(std::min(points, kLongest)));
}

bool counts_as_open(std::string_view label) {
  // The Quick Look window and those labelled with the "matrix:" prefix are helpers;
  // count_other_windows leaves them out through this rule.
  return label != kQuickLookLabel && !label.starts_with("matrix:");
}

// ---- the web context ------------------------------------------------------------------------

void allow_automation() {
  g_automation = true;
}

bool automation_allowed() {
  return g_automation;
}

WebKitWebContext* web_context() {
  // Created on first use and then kept, so the scheme callback is registered once and every view
  // built here shares it.
  if (g_context) return g_context;
  g_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(g_context, "tavro", scheme::on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_context);
  // Without this WebKit would not treat the page's origin as secure, and web features limited to
  // secure contexts would be missing.
  webkit_security_manager_register_uri_scheme_as_secure(security, "tavro");
  // Lets pages make cross-origin requests to the scheme under the usual CORS rules, where WebKit
  // would otherwise refuse an unknown scheme.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavro");
#if TAVRO_WINDOW_AUTOMATION
  if (g_automation) {
    webkit_web_context_set_automation_allowed(g_context, TRUE);
    g_signal_connect(g_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif
  return g_context;
}

// ---- building a window ----------------------------------------------------------------------

BuiltWindow build_window(const std::shared_ptr<shell::Runner>& runner,
                         const window::WindowConfig& config, bool popover,
                         std::optional<std::string_view> extra_script, bool read_only) {
  // 1. The window, from GTK's defaults and the configuration.
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) throw error::Fatal("failed to build window");
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, gtk_length(config.width), gtk_length(config.height));
  if (config.min_size) {
    GdkGeometry hints{};
    // Both sides pass through gtk_length, so a zero or negative configured minimum becomes 1.
    hints.min_width = gtk_length(config.min_size->first);
    hints.min_height = gtk_length(config.min_size->second);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);

  // 2-3. The page: always the application's own origin.
  const std::string url = page_url(config.url);

  // 4. The record every request of this page carries, under the next window number.
  const std::uint64_t id = g_next_window.fetch_add(1);
  // Filled in while still mutable, then shared as const below: the scheme handler and the
  // OpenWindow read the same record for the window's whole life.
  auto ref = std::make_shared<shell::WindowRef>();
  ref->native_id = id;
  ref->label = config.label;
  ref->scope = config.scope;
  ref->read_only = read_only;
  ref->window_key = id;
  // The window must be known to the client list before the load at the end, since the page's first
  // requests already carry this number.
  runner->clients.add_window(id, id);
  std::shared_ptr<const shell::WindowRef> shared_ref = ref;

  // 5. The injected scripts, top frame only, before the page's own.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // All scripts are added before the view loads anything, so the token is in place when the page's
  // own code starts.
  add_script(manager, connection_script(runner->security.token, runner->bigint));
  if (popover) add_script(manager, kPopoverScript);
  if (extra_script) add_script(manager, *extra_script);

  // 7. The web view as the window's whole content.
  GObject* made = G_OBJECT(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", manager,
      "is-controlled-by-automation", automation_allowed() ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the manager; this gives up the one from its creation, also
  // when the view could not be made.
  g_object_unref(manager);
  if (!made) throw error::Fatal("failed to build webview");
  WebKitWebView* view = WEBKIT_WEB_VIEW(made);

  // 6. The handlers, each with what it needs of the runner.
  g_object_set_data_full(
      G_OBJECT(view), "tavro-runner", new std::shared_ptr<shell::Runner>(runner),
      [](gpointer p) { delete static_cast<std::shared_ptr<shell::Runner>*>(p); });
  // The runner and the handler must both be attached before the load below, because on_request
  // fails any request from a view that lacks either.
  scheme::attach(view, runner, shared_ref);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);

  // The web view fills a vertical box, so that an ordinary window's menu bar can go above it.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packing takes over the new view's floating reference, so the view belongs to the box and goes
  // when the window is destroyed.
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
  gtk_widget_show(GTK_WIDGET(view));
  // The box and view are already marked visible, so a window built hidden needs just its own show
  // later on.
  if (config.visible) gtk_widget_show(widget);
  // Loading comes last: by now the scripts, the scheme handler and the navigation policy are in
  // place for the first request.
  webkit_web_view_load_uri(view, url.c_str());
  return {id, OpenWindow{window, view, std::move(shared_ref)}};
}

// ---- window operations ----------------------------------------------------------------------

void open_external_link(const std::shared_ptr<shell::Runner>& runner, std::string url) {
  // The policy is asked here for every caller, so refused navigations and popups alike cannot hand
  // the system a URL it does not allow.
  if (auto allowed = runner->security.allows_open(url); !allowed) {
    print_line(fmt::format("tavro: the webview stays on the app's page; not opening {}\n", url));
    return;
  }
  std::shared_ptr<platform::Opener> opener = runner->ctx.resolve<platform::Opener>();
  // An opener bound in the container wins; the system's one is the fallback when none is bound.
  if (!opener) opener = std::make_shared<platform::SystemOpener>();
  // The runner's own runtime is preferred, then the executor of the calling thread. With neither
  // there is nowhere to run the task, and the link is not opened.
  std::optional<rt::Executor> ex = runner->runtime;
  if (!ex) ex = rt::current_executor();
  if (!ex) return;
  // Opening waits for the launcher, so it runs off the main thread.
  (void)rt::spawn(*ex,
                  [](std::shared_ptr<platform::Opener> opener, std::string url) -> rt::Task<void> {
                    // Opener and URL come in as parameters because the coroutine's frame keeps
                    // those. Captures would live in the lambda object, which is gone before the
                    // task resumes.
                    auto opened = co_await opener->open(url);
                    if (!opened)
                      print_line(fmt::format("tavro: couldn't open {}: {}\n", url, opened.error()));
                  }(std::move(opener), std::move(url)));
}

void emit_window_state(LoopState& state, std::uint64_t id) {
  OpenWindow* open = state.find(id);
  if (!open) return;
  // The size is measured on the web view, not the window, so a menu bar above the page is not
  // counted.
  GtkWidget* content = GTK_WIDGET(open->view);
  const double scale = gtk_widget_get_scale_factor(content);
  event::WindowEvent payload;
  auto label = state.labels.find(id);
  payload.label = label == state.labels.end() ? std::string() : label->second;
  payload.width = window::whole_pixels(gtk_widget_get_allocated_width(content), scale);
  payload.height = window::whole_pixels(gtk_widget_get_allocated_height(content), scale);
  payload.maximized = gtk_window_is_maximized(open->window) != FALSE;
  payload.fullscreen = has_state(open->window, GDK_WINDOW_STATE_FULLSCREEN);
  // Comes from the loop's own record, not from GTK; while no window has had focus, the empty value
  // equals no id.
  payload.focused = state.last_focused == id;
  payload.visible = gtk_widget_get_visible(GTK_WIDGET(open->window)) != FALSE;
  (void)state.runner->events.emit(event::names::window, payload);
}

void focus_window(GtkWindow* window) {
  gtk_window_present(window);
}

void bring_back(LoopState& state, std::uint64_t id) {
  OpenWindow* open = state.find(id);
  if (!open) return;
  // A Linux desktop has no activation policy to switch and no Dock to re-activate.
  gtk_widget_show(GTK_WIDGET(open->window));
  // A minimized window still counts as visible to GTK, so showing it is not enough and it has to
  // be restored as well.
  gtk_window_deiconify(open->window);
  focus_window(open->window);
  // Sent last, so that the payload reads the window as visible again.
  emit_window_state(state, id);
}

void on_window_hidden(LoopState& state, std::uint64_t id) {
  OpenWindow* open = state.find(id);
  if (!open) return;
  gtk_widget_hide(GTK_WIDGET(open->window));
  // Recording is stopped by label once the window is hidden, and the state event follows with
  // visible already false.
  shell::stop_recording_on_hide(state.runner->ctx, state.runner->events, open->ref->label);
  emit_window_state(state, id);
}

std::size_t count_other_windows(const LoopState& state) {
  // A configured popover that has not been built has no id, and then nothing is skipped on its
  // account.
  const bool has_popover = state.popover && state.popover->id;
  const std::uint64_t popover = has_popover ? *state.popover->id : 0;
  std::size_t n = 0;
  for (const auto& [id, open] : state.windows) {
    if (has_popover && id == popover) continue;
    auto label = state.labels.find(id);
    // A window without a recorded label counts as open. With a main window, the popover and Quick
    // Look in the map, the popover goes by id, Quick Look by label, and the result is 1.
    if (label != state.labels.end() && !counts_as_open(label->second)) continue;
    ++n;
  }
  return n;
}

platform::Seen seen(const LoopState& state) {
  platform::Seen out;
  for (const auto& [id, open] : state.windows) {
    platform::WindowSeen row;
    auto label = state.labels.find(id);
    if (label != state.labels.end()) row.label = label->second;
    row.shown = gtk_widget_get_visible(GTK_WIDGET(open.window)) != FALSE;
    row.focused = state.last_focused == id;
    // WebKit gives null before the view has a URI; the row then goes out without a route.
    if (const char* uri = webkit_web_view_get_uri(open.view)) row.route = window::route_of(uri);
    out.windows.push_back(std::move(row));
  }
  // Stable, so windows with equal or missing labels keep the order the map gave them.
  std::stable_sort(out.windows.begin(), out.windows.end(),
                   [](const auto& a, const auto& b) { return a.label < b.label; });
  for (const window::Display& display : geometry::displays()) out.scales.push_back(display.scale);
  // The theme setting is read through a widget, so with no window open the field keeps its
  // default.
  if (!state.windows.empty()) {
    gboolean dark = FALSE;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(state.windows.begin()->second.window)),
                 "gtk-application-prefer-dark-theme", &dark, nullptr);
    out.dark_mode = dark != FALSE;
  }
  out.web_engine = fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                               webkit_get_micro_version());
  return out;
}

void open_quick_look(LoopState& state, std::optional<std::string> route,
                     std::optional<std::uint64_t> requester) {
  const auto& bus = state.runner->events;
  if (!route) {
    // Closing hides the window and keeps it, so the next opening can reuse the loaded page. The
    // closed event goes out even if no window was ever built.
    if (state.quick_look) {
      if (OpenWindow* ql = state.find(state.quick_look->id))
        gtk_widget_hide(GTK_WIDGET(ql->window));
    }
    (void)bus.emit(event::names::quick_look, event::QuickLookEvent{false, std::nullopt});
    return;
  }
  // The remembered id may belong to a window closed since; find then gives null and a new one is
  // built.
  OpenWindow* ql = state.quick_look ? state.find(state.quick_look->id) : nullptr;
  if (!ql) {
    window::WindowConfig config;
    config.label = std::string(kQuickLookLabel);
    config.title = state.display_name;
    // The route travels as the fragment, so page_url turns it into the origin, "/", "#" and the
    // route, and the request itself is for the root page.
    config.url = "#" + *route;
    config.width = 420;
    config.height = 640;
    // Built hidden so that it can be moved beside its owner before it is first seen.
    config.visible = false;
    auto built = build_window(state.runner, config, false, kQuickLookScript, /*read_only=*/true);
    record_window(state, built.window, config.label);
    state.quick_look = LoopState::QuickLookWindow{built.id, std::nullopt};
    // Looked up again because the state holds the recorded window, while built.window is local to
    // this block.
    ql = state.find(built.id);
  } else {
    // Dumping the route as JSON quotes and escapes it, so quotes or backslashes in it stay inside
    // the string. Changing the hash moves the page without a reload.
    const std::string script = "location.hash = " + nlohmann::json(*route).dump() + ";";
    webkit_web_view_evaluate_javascript(ql->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  const std::uint64_t ql_id = state.quick_look->id;
  const std::optional<std::uint64_t> owner_id = requester ? requester : state.last_focused;
  // Quick Look never owns itself: if it had the focus when asked again, no owner is stored and the
  // window stays where it is.
  state.quick_look->owner = owner_id == ql_id ? std::nullopt : owner_id;
  if (OpenWindow* owner = owner_id && *owner_id != ql_id ? state.find(*owner_id) : nullptr) {
    const window::Rect owner_frame = frame_of(owner->window);
    const auto displays = geometry::displays();
    // The owner's centre decides the screen: an owner at 100, 50 of size 800 by 600 is looked up
    // at 500, 350, so a window across two screens follows the one holding its middle.
    const auto screen = window::screen_at(
        {owner_frame.x + owner_frame.width / 2, owner_frame.y + owner_frame.height / 2}, displays);
    const window::Rect frame = window::quick_look_frame(owner_frame, screen);
    gtk_window_move(ql->window, static_cast<gint>(std::lround(frame.x)),
                    static_cast<gint>(std::lround(frame.y)));
    gtk_window_resize(ql->window, gtk_length(frame.width), gtk_length(frame.height));
  }
  gtk_widget_show(GTK_WIDGET(ql->window));
  focus_window(ql->window);
  (void)bus.emit(event::names::quick_look, event::QuickLookEvent{true, *route});
}

void show_popover(LoopState& state, std::optional<Anchor> tray) {
  // Nothing happens without a configured popover or before its window has been built.
  if (!state.popover || !state.popover->id) return;
  OpenWindow* open = state.find(*state.popover->id);
  if (!open) return;
  const auto displays = geometry::displays();
  std::optional<window::Point> cursor;
  if (tray) {
    // Remembered in the state, so a later call without a tray position can still place the popover
    // at the last icon; such a call passes the pointer's position along as well.
    state.popover->anchor = tray;
  } else {
    cursor = pointer_position(displays);
  }
  std::optional<window::Rect> rect;
  if (const auto& a = state.popover->anchor) rect = window::Rect{a->x, a->y, a->width, a->height};
  const window::PopoverAnchor at = window::popover_anchor(rect, cursor, displays);
  // Measured on each call, since the position depends on the window's current size.
  const window::Size size = geometry::window_size_points(open->window);
  const window::Point position = window::popover_position(at, size);
  log::log(log::Level::debug, "tavro::tray", window::popover_log_text(position, size, at));
  // Moved before it is shown, so it does not first appear at its old place.
  gtk_window_move(open->window, static_cast<gint>(std::lround(position.x)),
                  static_cast<gint>(std::lround(position.y)));
  gtk_widget_show(GTK_WIDGET(open->window));
  focus_window(open->window);
  emit_window_state(state, *state.popover->id);
}

}  // namespace tavro::desktop::webview
