// The real window beside a bare GTK 3 + WebKitGTK 4.1 window showing the same page.
//
// Both windows are started the same way, by WebKitGTK's WebDriver (WebKitWebDriver on a free
// loopback port, one per launch, with a private HOME, XDG folders and TMPDIR), and read the same
// way, from the page's own `performance` entries, so the binary needs no hook:
//   - exec → first paint: performance.timeOrigin plus the "first-contentful-paint" entry (or
//     "first-paint"), less the wall time at which the session request (which execs the window)
//     was sent;
//   - exec → load-finished: the same with the navigation entry's loadEventEnd;
//   - exec → interactive (the real window): the same with the "tavro:interactive" mark, which the
//     interface sets once the data the launcher loads at start (the projects, then the recent
//     list) has arrived, counted only while the launcher's URL field exists and is enabled;
//     printed beside the bare window's first paint;
//   - memory: the proportional set size (PSS, /proc/<pid>/smaps_rollup) summed over the window
//     process and all its descendants (the WebKitWebProcess and WebKitNetworkProcess among them)
//     two seconds after load-finished (and, in the real window, interactive); the RSS sum is
//     printed beside it;
//   - command round trip: a script in the page runs sequential fetches — POST
//     `/__cmd/list_projects` with the injected token in the real window, a same-origin POST that
//     the bare window's scheme handler answers at once in the bare one — and reports each one's
//     duration (the mean of each batch of ten, as the page's clock ticks in milliseconds);
//     p50/p99, with the replies counted by status (a failing command is timed on its error
//     path, and the bench says so);
//   - the bundle: the bytes of the built interface's script files and, apart, its style sheets,
//     raw and gzip-compressed (zlib's default level, as Vite reports them), read from this build
//     tree's interface folder (TAVRO_MOX_UI_DIR), beside the goal of at most 362 KB of script.
// The bare window is this program's child mode `bench_window --bare [--automation]`: a GtkWindow
// with one WebKitWebView that serves the application's embedded page (the framework's built-in
// page when the build embeds none) through a scheme of its own, `bench://localhost/`.
//
// Usage (on a private display): scripts/with-display bench_window [--runs N] [--fetches N]
//   [--mox PATH]. The real window must be a build with automation compiled in
//   (TAVRO_WINDOW_AUTOMATION); PATH defaults to this build tree's tavro-mox. The bundle is always
//   this build tree's, whatever PATH is.

#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavro/shell/assets.hpp"
#include "tavro/shell/embedded.hpp"
#include "tavro_test/temp_dir.hpp"

extern char** environ;

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// ---- the bare window ---------------------------------------------------------------------------

constexpr const char* bare_scheme = "bench";
constexpr std::string_view bare_page = "bench://localhost/";

void finish(WebKitURISchemeRequest* request, int status, std::string_view mime,
            std::span<const std::uint8_t> bytes) {
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  const std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The embedded files by path ("/" is index.html, which falls back to the built-in page, as does
// the built-in script's name); POST /echo answers the empty MessagePack array; anything else 404.
void serve_bare(WebKitURISchemeRequest* request, gpointer) {
  static constexpr std::uint8_t empty_array[] = {0x90};
  static constexpr std::string_view not_found = "not found";
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path == "echo") {
    finish(request, 200, "application/msgpack", empty_array);
    return;
  }
  const std::string name = path.empty() ? std::string("index.html") : std::string(path);
  std::optional<tavro::shell::Asset> asset = tavro::shell::assets::embedded_resolver()(name);
  if (!asset && name == "index.html") asset = tavro::shell::assets::builtin_page();
  if (!asset && name == tavro::shell::assets::builtin_script_name) {
    asset = tavro::shell::assets::builtin_script();
  }
  if (!asset) {
    finish(request, 404, "text/plain",
           {reinterpret_cast<const std::uint8_t*>(not_found.data()), not_found.size()});
    return;
  }
  finish(request, 200, asset->mime, asset->bytes);
}

WebKitWebView* bare_view = nullptr;

// The session's browsing context is the one web view of the window.
GtkWidget* hand_over_view(WebKitAutomationSession*, gpointer) {
  return GTK_WIDGET(bare_view);
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bench_window");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), nullptr);
}

int run_bare(bool automation) {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, bare_scheme, serve_bare, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, bare_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bare_scheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  bare_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "is-controlled-by-automation", automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bench_window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(bare_view, std::string(bare_page).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}

// ---- processes
// -----------------------------------------------------------------------------------

struct Memory {
  long pss_kib = 0;
  long rss_kib = 0;
  int processes = 0;
};

std::string proc_path(pid_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

// The file's text, or as much as could be read: empty when it cannot be opened. Read with plain
// system calls, as a process's /proc files vanish when it ends, and a read that fails then is
// an error a file stream throws (std::ios_base::failure) where this ends the text.
std::string read_text(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[4096];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) {
    text.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The parent of every process of the system, read from /proc/<pid>/stat.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string text = read_text(proc_path(pid, "stat"));
    // The command name is in parentheses and may hold spaces: the fields after its last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    out[pid] = parent;
  }
  closedir(proc);
  return out;
}

// Every descendant of `root`, not `root` itself.
std::vector<pid_t> descendants(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> out;
  std::vector<pid_t> open{root};
  while (!open.empty()) {
    const pid_t at = open.back();
    open.pop_back();
    for (const auto& [pid, parent] : parent_of) {
      if (parent == at) {
        out.push_back(pid);
        open.push_back(pid);
      }
    }
  }
  return out;
}

// The number of the "<field>:  <n> kB" line of smaps_rollup.
long rollup_kib(const std::string& rollup, std::string_view field) {
  std::istringstream lines(rollup);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  return 0;
}

// PSS and RSS summed over the processes (the window and everything it started).
Memory memory_of(const std::vector<pid_t>& pids) {
  Memory m;
  for (pid_t pid : pids) {
    const std::string rollup = read_text(proc_path(pid, "smaps_rollup"));
    if (rollup.empty()) continue;
    m.pss_kib += rollup_kib(rollup, "Pss");
    m.rss_kib += rollup_kib(rollup, "Rss");
    ++m.processes;
  }
  return m;
}

// Whether the process exists and has not ended (a zombie has).
bool running(pid_t pid) {
  const std::string text = read_text(proc_path(pid, "stat"));
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A loopback port that was free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
      || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A private home for one launch: HOME, the XDG folders and TMPDIR under one temporary folder,
// removed with it.
class Sandbox {
 public:
  Sandbox() {
    for (const char* leaf : {"home", "data", "config", "state", "cache", "runtime", "tmp"}) {
      std::filesystem::create_directory(root_ / leaf);
    }
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // This process's environment with the private folders in place.
  std::vector<std::string> environment() const {
    const std::map<std::string, std::string> own = {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_STATE_HOME", (root_ / "state").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"TMPDIR", (root_ / "tmp").string()},
        // The private home has no accessibility bus; without this GTK waits for one at start.
        {"NO_AT_BRIDGE", "1"},
    };
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string_view::npos && own.contains(std::string(entry.substr(0, eq)))) continue;
      out.emplace_back(entry);
    }
    for (const auto& [key, value] : own) out.push_back(key + "=" + value);
    return out;
  }

 private:
  tavro_test::TempDir root_;
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The driver's chatter is not the bench's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- WebDriver
// -----------------------------------------------------------------------------------

constexpr const char* webdriver_exe = "/usr/bin/WebKitWebDriver";

// One WebKitWebDriver with one session: the window it launched, driven over loopback HTTP.
class Driver {
 public:
  explicit Driver(const Sandbox& sandbox) : port_(free_port()), http_("127.0.0.1", port_) {
    http_.set_read_timeout(180, 0);
    pid_ = spawn({webdriver_exe, "--port=" + std::to_string(port_)}, sandbox.environment());
  }
  ~Driver() {
    // Ending the session closes the window; its processes get a moment to end before the
    // private home they write to goes away, and whatever is left then is killed.
    std::vector<pid_t> tree = pid_ > 0 ? descendants(pid_) : std::vector<pid_t>();
    if (!session_.empty()) (void)http_.Delete("/session/" + session_);
    for (int i = 0; i < 100 && std::ranges::any_of(tree, running); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    if (pid_ > 0) {
      for (pid_t pid : descendants(pid_)) tree.push_back(pid);
    }
    for (pid_t pid : tree) {
      if (running(pid)) ::kill(pid, SIGKILL);
    }
    for (int i = 0; i < 40 && std::ranges::any_of(tree, running); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Waits until the driver answers /status as ready.
  std::expected<void, std::string> ready() {
    for (int i = 0; i < 200; ++i) {
      if (auto res = http_.Get("/status"); res && res->status == 200) {
        if (json::parse(res->body, nullptr, false).value("/value/ready"_json_pointer, false)) {
          return {};
        }
      }
      std::this_thread::sleep_for(25ms);
    }
    return std::unexpected("WebKitWebDriver did not become ready");
  }

  // Starts the session, which execs `binary args...`; the wall time just before the request.
  std::expected<double, std::string> start(const std::string& binary,
                                           const std::vector<std::string>& args) {
    const json body = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    const double started = wall_ms();
    // A window without automation never connects, and the driver would wait for it forever.
    http_.set_read_timeout(30, 0);
    auto reply = call("POST", "/session", body);
    http_.set_read_timeout(180, 0);
    if (!reply) return std::unexpected(reply.error() + " (no session within 30 s)");
    session_ = reply->value("sessionId", "");
    if (session_.empty()) return std::unexpected("no session: " + reply->dump());
    if (auto timeouts = call("POST", "/session/" + session_ + "/timeouts", {{"script", 300000}});
        !timeouts) {
      return std::unexpected(timeouts.error());
    }
    return started;
  }

  std::expected<json, std::string> run(std::string_view script, bool async = false) {
    return call("POST", "/session/" + session_ + (async ? "/execute/async" : "/execute/sync"),
                {{"script", script}, {"args", json::array()}});
  }

  pid_t pid() const { return pid_; }

 private:
  std::expected<json, std::string> call(std::string_view method, const std::string& path,
                                        const json& body) {
    const auto res =
        method == "POST" ? http_.Post(path, body.dump(), "application/json") : http_.Get(path);
    if (!res) return std::unexpected("WebKitWebDriver did not answer " + path);
    const json reply = json::parse(res->body, nullptr, false);
    if (res->status != 200 || !reply.is_object() || !reply.contains("value")) {
      return std::unexpected(path + ": " + std::to_string(res->status) + " " + res->body);
    }
    return reply["value"];
  }

  int port_;
  httplib::Client http_;
  pid_t pid_ = -1;
  std::string session_;
};

// The page's timings, once its load event has ended (null before). `interactive` is the
// launcher's mark, and `field` the state of its URL field: "enabled", "disabled" or "missing".
constexpr std::string_view timings_script = R"js(
const nav = performance.getEntriesByType("navigation")[0];
if (!nav || !(nav.loadEventEnd > 0)) return null;
const paints = performance.getEntriesByType("paint");
const paint = paints.find((e) => e.name === "first-contentful-paint") ||
              paints.find((e) => e.name === "first-paint");
const mark = performance.getEntriesByName("tavro:interactive", "mark")[0];
const field = document.querySelector("section[aria-label='Launcher'] input[type='url']");
return { origin: performance.timeOrigin, paint: paint ? paint.startTime : null,
         paintName: paint ? paint.name : null, load: nav.loadEventEnd, title: document.title,
         interactive: mark ? mark.startTime : null,
         field: field ? (field.disabled ? "disabled" : "enabled") : "missing" };
)js";

// The page's clock ticks in whole milliseconds (WebKit coarsens performance.now()), so a single
// fetch cannot be timed: the fetches run in batches of this many, and each batch gives the mean
// duration of its fetches.
constexpr int batch = 10;

// `count` sequential fetches after 100 unmeasured ones; the mean duration in ms of each batch.
std::string round_trip_script(bool real, int count) {
  const std::string request =
      real ? R"(fetch("/__cmd/list_projects", { method: "POST", body: new Uint8Array([0x90]),
               headers: { "content-type": "application/msgpack", "x-tavro-client-id": "bench",
                          "x-tavro-token": globalThis.__TAVRO__.token } }))"
           : R"(fetch("/echo", { method: "POST", body: new Uint8Array([0x90]),
               headers: { "content-type": "application/msgpack" } }))";
  return R"js(
const done = arguments[arguments.length - 1];
(async () => {
  const statuses = {};
  let failure = "";
  const one = async () => {
    const res = await )js"
         + request + R"js(;
    const body = await res.arrayBuffer();
    statuses[res.status] = (statuses[res.status] || 0) + 1;
    if (!res.ok && !failure) failure = new TextDecoder().decode(body);
  };
  for (let i = 0; i < 100; i++) await one();
  const times = [];
  for (let i = 0; i < )js"
         + std::to_string(count / batch) + R"js(; i++) {
    const started = performance.now();
    for (let j = 0; j < )js"
         + std::to_string(batch) + R"js(; j++) await one();
    times.push((performance.now() - started) / )js"
         + std::to_string(batch) + R"js();
  }
  done({ times, statuses: JSON.stringify(statuses), failure });
})().catch((e) => done({ error: String(e) }));
)js";
}

struct Launch {
  double paint_ms = 0;  // exec → first paint; negative when the page reported none
  std::string paint_name;
  double load_ms = 0;          // exec → load event end
  double interactive_ms = -1;  // exec → the launcher's interactive mark; negative when none
  std::string launcher;        // why there is none: the mark or the URL field is missing
  double start_ms = 0;         // exec → the page's time origin (navigation start)
  Memory memory;
  std::string title;
  std::vector<double> round_trips;  // ms each (batch means), when asked for
  std::string statuses;             // the replies' statuses and counts, as JSON
  std::string failure;              // the text of the first failed reply
};

std::expected<Launch, std::string> launch(const std::string& binary,
                                          const std::vector<std::string>& args, bool real,
                                          int fetches) {
  Sandbox sandbox;
  Driver driver(sandbox);
  if (auto ok = driver.ready(); !ok) return std::unexpected(ok.error());
  auto started = driver.start(binary, args);
  if (!started) return std::unexpected(started.error());
  Launch out;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  json timings;
  // The paint entry may be recorded after the load event, and the launcher's start-up loads end
  // after it: wait for all of them, giving the paint 5 s past the load event and the launcher
  // 15 s before reporting either as missing.
  std::optional<std::chrono::steady_clock::time_point> loaded;
  const auto interactive = [&] {
    return timings["interactive"].is_number() && timings.value("field", "") == "enabled";
  };
  for (;;) {
    auto got = driver.run(timings_script);
    if (!got) return std::unexpected(got.error());
    timings = *got;
    const auto now = std::chrono::steady_clock::now();
    if (!timings.is_null()) {
      if (!loaded) loaded = now;
      const bool painted = timings["paint"].is_number() || now - *loaded > 5s;
      if (painted && (!real || interactive() || now - *loaded > 15s)) break;
    }
    if (now > deadline) return std::unexpected("the page did not finish loading within 60 s");
    std::this_thread::sleep_for(10ms);
  }
  const double origin = timings["origin"].get<double>();
  out.load_ms = origin + timings["load"].get<double>() - *started;
  out.paint_ms =
      timings["paint"].is_number() ? origin + timings["paint"].get<double>() - *started : -1;
  out.paint_name = timings["paintName"].is_string() ? timings["paintName"].get<std::string>() : "";
  out.title = timings.value("title", "");
  out.start_ms = origin - *started;
  if (real && interactive()) {
    out.interactive_ms = origin + timings["interactive"].get<double>() - *started;
  } else if (real) {
    out.launcher = timings["interactive"].is_number()
                       ? "its URL field is " + timings.value("field", "missing")
                       : "it set no tavro:interactive mark";
  }

  // The tree under the driver, less the driver: the window and what it started.
  std::this_thread::sleep_for(2s);
  out.memory = memory_of(descendants(driver.pid()));

  if (fetches > 0) {
    auto got = driver.run(round_trip_script(real, fetches), true);
    if (!got) return std::unexpected(got.error());
    if (got->contains("error")) return std::unexpected("round trip: " + (*got)["error"].dump());
    out.round_trips = (*got)["times"].get<std::vector<double>>();
    out.statuses = (*got).value("statuses", "");
    out.failure = (*got).value("failure", "");
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

struct Series {
  std::vector<double> start, paint, load, interactive, pss, rss, processes;
  std::vector<double> round_trips;
  std::string paint_name, title, statuses, failure, launcher;
};

void add(Series& s, const Launch& l) {
  s.start.push_back(l.start_ms);
  if (l.paint_ms >= 0) s.paint.push_back(l.paint_ms);
  s.load.push_back(l.load_ms);
  if (l.interactive_ms >= 0) s.interactive.push_back(l.interactive_ms);
  if (!l.launcher.empty()) s.launcher = l.launcher;
  s.pss.push_back(static_cast<double>(l.memory.pss_kib) / 1024.0);
  s.rss.push_back(static_cast<double>(l.memory.rss_kib) / 1024.0);
  s.processes.push_back(l.memory.processes);
  s.round_trips.insert(s.round_trips.end(), l.round_trips.begin(), l.round_trips.end());
  if (!l.paint_name.empty()) s.paint_name = l.paint_name;
  if (!l.statuses.empty()) s.statuses = l.statuses;
  if (!l.failure.empty()) s.failure = l.failure;
  s.title = l.title;
}

void row(const char* what, double bare, double real, const char* unit, const char* goal) {
  std::printf("  %-34s %10.2f %s %10.2f %s %8.2f×   %s\n", what, bare, unit, real, unit,
              bare > 0 ? real / bare : 0.0, goal);
}

// ---- the bundle
// ----------------------------------------------------------------------------------

// The size of one kind of file of the built interface, summed over its files.
struct Bundle {
  int files = 0;
  std::uint64_t raw = 0;
  std::uint64_t gzip = 0;
};

// The byte size of `bytes` gzip-compressed at zlib's default level.
std::expected<std::uint64_t, std::string> gzip_size(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected("zlib would not start a gzip stream");
  }
  std::vector<Bytef> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  const std::uint64_t size = z.total_out;
  deflateEnd(&z);
  if (status != Z_STREAM_END) return std::unexpected("zlib could not compress a file");
  return size;
}

struct Bundles {
  Bundle script;  // .js and .mjs
  Bundle style;   // .css
};

// The script and style files under the interface folder `dir`, at any depth.
std::expected<Bundles, std::string> bundles_in(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected("no built interface at " + dir.string());
  }
  Bundles out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = it->path().extension().string();
    Bundle* kind = ext == ".js" || ext == ".mjs" ? &out.script
                   : ext == ".css"               ? &out.style
                                                 : nullptr;
    if (!kind) continue;
    const std::string bytes = read_text(it->path().string());
    auto packed = gzip_size(bytes);
    if (!packed) return std::unexpected(packed.error() + ": " + it->path().string());
    ++kind->files;
    kind->raw += bytes.size();
    kind->gzip += *packed;
  }
  if (ec) return std::unexpected("cannot read " + dir.string() + ": " + ec.message());
  return out;
}

// The goal for the script, in bytes (KB of 1000 bytes).
constexpr double script_goal_bytes = 362'000;

void bundle_row(const char* what, const Bundle& b, const char* goal) {
  std::printf("  %-7s %d file%s %10llu B  %8.1f KB raw %8.1f KB gzip   %s\n", what, b.files,
              b.files == 1 ? " " : "s", static_cast<unsigned long long>(b.raw),
              static_cast<double>(b.raw) / 1000.0, static_cast<double>(b.gzip) / 1000.0, goal);
}

void print_bundles(const std::filesystem::path& dir) {
  std::printf("\nBuilt interface (%s):\n", dir.c_str());
  auto got = bundles_in(dir);
  if (!got) {
    std::printf("  %s\n", got.error().c_str());
    return;
  }
  char goal[96];
  std::snprintf(goal, sizeof goal, "%.2f× of the goal: no larger than 362 KB of script",
                static_cast<double>(got->script.raw) / script_goal_bytes);
  bundle_row("script", got->script, goal);
  bundle_row("styles", got->style, "");
}

std::string self_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

int run_bench(int runs, int fetches, const std::string& mox) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_window: no DISPLAY; run it as scripts/with-display bench_window\n");
    return 2;
  }
  if (::access(webdriver_exe, X_OK) != 0) {
    std::fprintf(stderr, "bench_window: %s is missing (scripts/setup installs it)\n",
                 webdriver_exe);
    return 2;
  }
  const std::string self = self_path();
  std::printf("Bare window: %s --bare --automation\nReal window: %s --automation\n", self.c_str(),
              mox.c_str());
  std::printf("%d launches of each (alternating), %d round trips in the last launch of each\n\n",
              runs, fetches);
  Series bare, real;
  for (int i = 0; i < runs; ++i) {
    const int n = i + 1 == runs ? fetches : 0;
    auto b = launch(self, {"--bare", "--automation"}, false, n);
    if (!b) {
      std::fprintf(stderr, "bench_window: bare window: %s\n", b.error().c_str());
      return 1;
    }
    add(bare, *b);
    auto r = launch(mox, {"--automation"}, true, n);
    if (!r) {
      std::fprintf(stderr,
                   "bench_window: real window: %s\n(the window must be built with "
                   "TAVRO_WINDOW_AUTOMATION on: see the README)\n",
                   r.error().c_str());
      return 1;
    }
    add(real, *r);
    std::printf(
        "  launch %d: bare start %.0f paint %.0f load %.0f ms, PSS %.1f MiB | real start %.0f "
        "paint %.0f interactive %.0f load %.0f ms, PSS %.1f MiB\n",
        i + 1, b->start_ms, b->paint_ms, b->load_ms,
        static_cast<double>(b->memory.pss_kib) / 1024.0, r->start_ms, r->paint_ms,
        r->interactive_ms, r->load_ms, static_cast<double>(r->memory.pss_kib) / 1024.0);
  }
  std::printf("\nPages: bare \"%s\", real \"%s\"; paint entry: bare %s, real %s\n",
              bare.title.c_str(), real.title.c_str(),
              bare.paint_name.empty() ? "none" : bare.paint_name.c_str(),
              real.paint_name.empty() ? "none" : real.paint_name.c_str());
  std::printf("\nMedians of %d launches:        %14s %15s %9s\n", runs, "bare", "real", "ratio");
  row("exec → navigation start", median(bare.start), median(real.start), "ms ", "");
  if (!bare.paint.empty() && !real.paint.empty()) {
    row("exec → first paint", median(bare.paint), median(real.paint), "ms ", "(goal within 1.3×)");
  } else {
    std::printf("  exec → first paint                 (the page reported no paint entry)\n");
  }
  if (!bare.paint.empty() && !real.interactive.empty()) {
    row("exec → interactive (bare: paint)", median(bare.paint), median(real.interactive), "ms ",
        "");
  }
  if (real.interactive.size() < static_cast<std::size_t>(runs)) {
    std::printf("  exec → interactive: %zu of %d launches had no interactive launcher (%s)\n",
                static_cast<std::size_t>(runs) - real.interactive.size(), runs,
                real.launcher.c_str());
  }
  row("exec → load-finished", median(bare.load), median(real.load), "ms ", "(goal within 1.3×)");
  row("memory, PSS of the process tree", median(bare.pss), median(real.pss), "MiB",
      "(goal within 1.3×)");
  row("memory, RSS of the process tree", median(bare.rss), median(real.rss), "MiB", "");
  row("processes in the tree", median(bare.processes), median(real.processes), "   ", "");
  if (fetches > 0) {
    std::printf(
        "\nCommand round trip from page script (%zu sequential fetches, p50/p99 of the "
        "means of %zu batches of %d):\n",
        real.round_trips.size() * batch, real.round_trips.size(), batch);
    row("p50 (bare: scheme echo)", percentile(bare.round_trips, 0.5),
        percentile(real.round_trips, 0.5), "ms ", "(goal: real p50 under 1 ms)");
    row("p99 (real: /__cmd/list_projects)", percentile(bare.round_trips, 0.99),
        percentile(real.round_trips, 0.99), "ms ", "");
    std::printf("  replies by status: bare %s, real %s\n", bare.statuses.c_str(),
                real.statuses.c_str());
    if (!real.failure.empty()) {
      std::printf("  the real window's command failed (the figure is its error path): %s\n",
                  real.failure.c_str());
    }
  }
  print_bundles(TAVRO_MOX_UI_DIR);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--bare") {
    return run_bare(std::find(args.begin(), args.end(), "--automation") != args.end());
  }
  int runs = 5;
  int fetches = 2000;
  std::string mox = TAVRO_MOX_EXE;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--runs") {
      runs = std::max(1, std::atoi(std::string(args[i + 1]).c_str()));
    } else if (args[i] == "--fetches") {
      fetches = std::max(0, std::atoi(std::string(args[i + 1]).c_str()));
    } else if (args[i] == "--mox") {
      mox = std::string(args[i + 1]);
    } else {
      std::fprintf(stderr, "usage: bench_window [--runs N] [--fetches N] [--mox PATH]\n");
      return 2;
    }
  }
  if (args.size() % 2 != 0) {
    std::fprintf(stderr, "usage: bench_window [--runs N] [--fetches N] [--mox PATH]\n");
    return 2;
  }
  return run_bench(runs, fetches, mox);
}
