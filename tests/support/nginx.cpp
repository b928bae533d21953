/*
 * Runs a real nginx on loopback for tests and writes a generated site for it to serve. Starting
 * makes a private prefix folder, writes a configuration there, spawns the program and polls it
 * until it answers; the object then owns both the process and the folder, and releasing it stops
 * the first before deleting the second. Requests are read back from the access log, whose format
 * the configuration and the parser must agree on. The generated pages take their text from a
 * generator seeded by page number and link to each other by a fixed rule.
 */
#include "nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

// POSIX leaves this declaration to the program; spawn() passes it on so that nginx inherits the
// test's environment.
extern char** environ;

namespace tavro_mox::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kProgram = "/usr/sbin/nginx";
// How long nginx may take to answer on its port, and to exit after each stop signal.
constexpr milliseconds kStartWait{10'000};
constexpr milliseconds kStopWait{5'000};
// The pause between two looks at the child, both while it starts and while it exits.
constexpr milliseconds kPoll{10};
// A port picked free can be taken before nginx binds it; another one is tried then.
constexpr int kStartTries = 5;

// A port on 127.0.0.1 that was free a moment ago.
std::expected<std::uint16_t, std::string> free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("no socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 makes the system pick a free port, and getsockname tells which. The socket
  // is closed again at once so that nginx can bind the same number.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
                     && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!bound) return std::unexpected("no free port on 127.0.0.1");
  return ntohs(addr.sin_port);
}

// Whether nginx answers a request on the port, not just takes the connection: it listens
// before it sets up its signal handlers, and a stop sent in between would end it by the signal's
// default action. The request is for a location that answers 204 and writes no access log line.
bool serves_requests(std::uint16_t port) {
  httplib::Client client("127.0.0.1", port);
  // One second for connecting and one for reading keep a single stuck probe from using up the
  // whole of kStartWait.
  client.set_connection_timeout(1);
  client.set_read_timeout(1);
  const auto answer = client.Get("/.ready");
  // A refused connection gives an empty result, which counts as not ready yet.
  return answer && answer->status == 204;
}

// The file's bytes; empty when it is missing (a log nginx has not written yet).
std::string read_if_present(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

bool write_file(const fs::path& path, std::string_view text) {
  // Truncating matters when start() tries again: the configuration with the earlier port is
  // replaced whole.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// A path as an nginx string: quoted, with quotes and backslashes escaped.
std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Doubled braces in the text are literal braces to fmt. The log format writes five fields
// separated by tabs, and hits() drops lines with any other number, so the two change together. The
// temp paths all lie in the prefix, where this user may write, and /.ready stays out of the access
// log so that start-up probes never appear among the hits.
std::string config(const fs::path& prefix, const fs::path& root, std::uint16_t port) {
  const auto logs = prefix / "logs";
  const auto temp = prefix / "temp";
  // One foreground process: no master and no workers, so there is no user switch (the served
  // folder is private to this user) and no process outlives the one this object reaps.
  return fmt::format(
      R"(daemon off;
master_process off;
worker_processes 1;
pid {pid};
error_log {error} notice;
events {{ worker_connections 256; }}
http {{
  types {{ text/html html htm; application/xml xml; text/plain txt; }}
  default_type application/octet-stream;
  charset utf-8;
  charset_types text/plain application/xml;  # text/html is always among them
  log_format hits "$msec\t$request_method\t$request_uri\t$status\t$http_user_agent";
  access_log {access} hits;
  client_body_temp_path {body};
  proxy_temp_path {proxy};
  fastcgi_temp_path {fastcgi};
  uwsgi_temp_path {uwsgi};
  scgi_temp_path {scgi};
  sendfile on;
  keepalive_timeout 30s;
  server {{
    listen 127.0.0.1:{port};
    server_name _;
    root {root};
    index index.html;
    location = /.ready {{ access_log off; return 204; }}
  }}
}}
)",
      fmt::arg("pid", quoted(prefix / "nginx.pid")), fmt::arg("error", quoted(logs / "error.log")),
      fmt::arg("access", quoted(logs / "access.log")), fmt::arg("body", quoted(temp / "body")),
      fmt::arg("proxy", quoted(temp / "proxy")), fmt::arg("fastcgi", quoted(temp / "fastcgi")),
      fmt::arg("uwsgi", quoted(temp / "uwsgi")), fmt::arg("scgi", quoted(temp / "scgi")),
      fmt::arg("port", port), fmt::arg("root", quoted(root)));
}

// Starts nginx with the prefix's configuration; its standard output and error go to a file in
// the prefix's logs.
std::expected<pid_t, std::string> spawn(const fs::path& prefix) {
  const std::string prefix_arg = prefix.string() + "/";
  const std::string conf = (prefix / "nginx.conf").string();
  const std::string error = (prefix / "logs" / "error.log").string();
  const std::string out = (prefix / "logs" / "stderr.log").string();
  // -e sets the error log from the command line, so that messages from before the configuration is
  // read also land in the prefix, where start() looks for them.
  std::array<std::string, 7> args{kProgram, "-p", prefix_arg, "-c", conf, "-e", error};
  // One slot more than the arguments, left null as the end marker posix_spawn expects. The
  // pointers lead into `args`, which must stay alive and unchanged until the call returns.
  std::array<char*, args.size() + 1> argv{};
  for (std::size_t i = 0; i < args.size(); ++i) argv[i] = args[i].data();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the opening of standard output, as it makes standard error a copy of that
  // descriptor.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so the message is made from `rc` and not from errno.
  if (rc != 0) return std::unexpected(fmt::format("cannot start {}: {}", kProgram, strerror(rc)));
  return pid;
}

// Waits up to `wait` for the child to exit; its wait status, or none while it still runs.
std::optional<int> reap(pid_t pid, milliseconds wait) {
  const auto deadline = steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 at once while the child runs. The deadline is checked after this call, so
    // a wait of 0 still looks exactly once, which is how start() uses it.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;  // not our child any more: nothing to wait for
    if (steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

// The last lines of a log, for a failure message.
std::string tail(std::string text, std::size_t bytes = 600) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() > bytes) text = "…" + text.substr(text.size() - bytes);
  return text;
}

// Empty parts are kept: a text ending in the separator yields an empty last part, and an empty
// text yields one empty part. The parts are views into `text`, so its bytes must outlive them.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(by);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<std::filesystem::path> nginx_program() {
  if (::access(kProgram, X_OK) != 0) return std::nullopt;
  return fs::path(kProgram);
}

std::expected<NginxSite, std::string> NginxSite::start(std::filesystem::path root) {
  if (!nginx_program()) {
    return std::unexpected(
        fmt::format("nginx is not installed ({} is missing; scripts/setup installs it)", kProgram));
  }
  NginxSite site;
  // mkdtemp replaces the six X characters in place and creates the folder for this user only,
  // hence the writable string.
  std::string pattern = (fs::temp_directory_path() / "tavro-nginx-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    return std::unexpected(fmt::format("cannot make a prefix folder: {}", std::strerror(errno)));
  }
  // From here on the destructor removes the folder, so the early returns below need no cleanup of
  // their own. Only the prefix is removed; a root the caller keeps elsewhere stays.
  site.prefix_ = pattern;
  site.root_ = root.empty() ? site.prefix_ / "site" : std::move(root);
  std::error_code ec;
  for (const char* dir : {"logs", "temp"}) fs::create_directories(site.prefix_ / dir, ec);
  fs::create_directories(site.root_, ec);
  if (ec) return std::unexpected(fmt::format("cannot fill the prefix folder: {}", ec.message()));

  std::string last_error;
  // Another round happens only when nginx exits by itself, as it does when its port was taken
  // meanwhile. The other failures return at once, since a new port would not cure them.
  for (int attempt = 0; attempt < kStartTries; ++attempt) {
    auto port = free_port();
    if (!port) return std::unexpected(port.error());
    if (!write_file(site.prefix_ / "nginx.conf", config(site.prefix_, site.root_, *port))) {
      return std::unexpected("cannot write nginx.conf into the prefix folder");
    }
    auto pid = spawn(site.prefix_);
    if (!pid) return std::unexpected(pid.error());
    // Recorded before the wait, so that the child is stopped through the object if anything below
    // leaves early.
    site.pid_ = *pid;
    site.port_ = *port;

    const auto deadline = steady_clock::now() + kStartWait;
    while (steady_clock::now() < deadline) {
      if (serves_requests(site.port_)) return site;
      if (auto status = reap(site.pid_, milliseconds{0})) {
        // The child has been reaped and its number may be reused, so stop() must not signal it any
        // more.
        site.pid_ = -1;
        // This is the raw wait status, not the exit code: on Linux an exit code of 1 shows as 256.
        last_error = fmt::format(
            "nginx exited at start (status {}): {}", *status,
            tail(site.error_log() + read_if_present(site.prefix_ / "logs" / "stderr.log")));
        break;
      }
      std::this_thread::sleep_for(kPoll);
    }
    // Still set means the child was alive when the deadline passed. It is stopped first, and the
    // log is read while the prefix still exists.
    if (site.pid_ > 0) {
      site.stop();
      return std::unexpected(fmt::format("nginx did not answer on 127.0.0.1:{} within {} ms: {}",
                                         *port, kStartWait.count(), tail(site.error_log())));
    }
  }
  return std::unexpected(last_error);
}

NginxSite::NginxSite(NginxSite&& other) noexcept
    : prefix_(std::move(other.prefix_)),
      root_(std::move(other.root_)),
      port_(other.port_),
      pid_(std::exchange(other.pid_, -1)) {
  // A moved-from path has no guaranteed value. Emptying it marks the other object as owning no
  // folder, so its destructor does not delete the one now owned here.
  other.prefix_.clear();
}

NginxSite& NginxSite::operator=(NginxSite&& other) noexcept {
  if (this != &other) {
    // This object's own nginx and folder go first; overwriting the members would lose track of
    // both.
    release();
    prefix_ = std::move(other.prefix_);
    other.prefix_.clear();
    root_ = std::move(other.root_);
    port_ = other.port_;
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

NginxSite::~NginxSite() {
  release();
}

void NginxSite::release() {
  // nginx goes before its files, as it still writes logs into the prefix while shutting down.
  stop();
  if (!prefix_.empty()) {
    std::error_code ec;
    // The error_code form does not throw on a file it cannot remove, which matters in the
    // destructor and the noexcept move assignment.
    fs::remove_all(prefix_, ec);
    prefix_.clear();
  }
}

// True only when nginx exited with code 0 after the graceful signal; false when nothing was
// running or a harder signal was needed. Each signal gets kStopWait, so the call can take about 15
// seconds at worst.
bool NginxSite::stop() {
  if (pid_ <= 0) return false;
  // Clearing the member first makes a second call, such as the destructor's after an explicit
  // stop, do nothing.
  const pid_t pid = std::exchange(pid_, -1);
  // SIGQUIT is nginx's graceful shutdown (open requests finish); SIGTERM its fast one.
  for (int signal : {SIGQUIT, SIGTERM}) {
    ::kill(pid, signal);
    if (auto status = reap(pid, kStopWait)) {
      return signal == SIGQUIT && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
  }
  ::kill(pid, SIGKILL);
  // Collects the killed child so that it does not remain as a zombie.
  reap(pid, kStopWait);
  return false;
}

std::string NginxSite::url(std::string_view path) const {
  return url_on("127.0.0.1", path);
}

std::string NginxSite::url_on(std::string_view host, std::string_view path) const {
  return fmt::format("http://{}:{}{}", host, port_, path);
}

std::vector<NginxHit> NginxSite::hits() const {
  std::vector<NginxHit> hits;
  const std::string text = read_if_present(prefix_ / "logs" / "access.log");
  for (auto line : split(text, '\n')) {
    const auto fields = split(line, '\t');
    // Skips the empty part after the final newline and a line not yet written in full. nginx
    // escapes control characters in logged values, so a tab sent in a user agent cannot add a
    // field.
    if (fields.size() != 5) continue;
    NginxHit hit;
    // strtod needs a terminated string, which a view into the log is not, hence the copy. The
    // value is in seconds with a fraction, taken when nginx logged the request.
    hit.at = std::strtod(std::string(fields[0]).c_str(), nullptr);
    hit.method = fields[1];
    hit.target = fields[2];
    hit.status = std::atoi(std::string(fields[3]).c_str());
    hit.user_agent = fields[4];
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::string NginxSite::error_log() const {
  return read_if_present(prefix_ / "logs" / "error.log");
}

// ---- the linked site --------------------------------------------------------------------------

namespace {

// Every word starts with a lower-case ASCII letter, which sentence() relies on when it capitalises
// by arithmetic.
constexpr std::array<std::string_view, 48> kWords{
    "garden",   "soil",    "compost",    "seedling", "water",  "season",  "harvest", "shade",
    "sunlight", "root",    "pruning",    "mulch",    "tomato", "basil",   "orchard", "trellis",
    "spring",   "autumn",  "frost",      "bed",      "raised", "path",    "border",  "hedge",
    "rain",     "barrel",  "worm",       "leaf",     "bloom",  "pollen",  "bee",     "meadow",
    "clay",     "sand",    "loam",       "drainage", "feed",   "cutting", "graft",   "nursery",
    "pot",      "balcony", "greenhouse", "cold",     "frame",  "weed",    "hoe",     "rake"};

// A small deterministic generator, so that the same page always gets the same text.
class Words {
 public:
  explicit Words(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  std::string_view next() {
    // Unsigned arithmetic wraps, as intended. The word comes from the upper half of the state
    // because the low bits of such a generator repeat quickly. Seed 0 starts at state 1, moves to
    // 1015568748, and 15496 % 48 = 40 picks "pot".
    state_ = state_ * 1664525u + 1013904223u;
    return kWords[(state_ >> 16) % kWords.size()];
  }
  std::string sentence(int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
      if (i) out += ' ';
      out += next();
    }
    // Needs at least one word, as there is no first letter otherwise.
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out + '.';
  }

 private:
  std::uint32_t state_;
};

std::string page_path(int n) {
  return n == 0 ? "/" : fmt::format("/pages/page-{}.html", n);
}

// The pages page `n` links to: the next three (so a chain reaches every page from "/"), a far one
// and the home page; the home page links to the first ten.
std::vector<int> links_of(int n, int pages) {
  std::vector<int> out;
  const int count = n == 0 ? 10 : 3;
  // Of 50 pages, page 5 links to 6, 7, 8, then (35 + 13) % 50 = 48, then 0. Near the end the
  // numbers wrap and may repeat: page 48 gives 49, 0, 1, 49, 0. The `k < pages` bound keeps these
  // near links from reaching round to the page itself.
  for (int k = 1; k <= count && k < pages; ++k) out.push_back((n + k) % pages);
  if (pages > 1) out.push_back((n * 7 + 13) % pages);
  if (n != 0) out.push_back(0);
  return out;
}

std::string page_html(int n, int pages, std::size_t page_bytes) {
  Words words(static_cast<std::uint32_t>(n));
  const std::string topic = fmt::format("{} {}", words.next(), words.next());
  std::string html = fmt::format(
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Garden guide {}: {}</title>\n"
      "<meta name=\"description\" content=\"Part {} of the loopback garden guide: how {} works "
      "through the seasons, with plain steps for beds, pots and borders.\">\n"
      "</head>\n<body>\n<header><nav>",
      n, topic, n, topic);
  for (int to : links_of(n, pages)) {
    html += fmt::format("<a href=\"{}\">Guide {}</a> ", page_path(to), to);
  }
  html +=
      fmt::format("</nav></header>\n<main>\n<article>\n<h1>Garden guide {}: {}</h1>\n", n, topic);
  // `page_bytes` is a target, not an exact size. Sections and paragraphs are added while at least
  // about 400 bytes remain, roughly a paragraph's worth, and the head, navigation and footer are
  // written whatever the target.
  for (int section = 1; html.size() + 400 < page_bytes; ++section) {
    html += fmt::format("<h2>{} {}</h2>\n", words.sentence(3), section);
    for (int p = 0; p < 3 && html.size() + 400 < page_bytes; ++p) {
      html += "<p>";
      // Sentences of 8 to 13 words, 63 words to a paragraph.
      for (int s = 0; s < 6; ++s) html += words.sentence(8 + s) + ' ';
      if (p == 1) {
        // The second paragraph of a section carries a link in the text, taken in turn from the
        // page's own links: on page 5 of 50, section 1 takes index 1, page 7.
        const int to =
            links_of(n, pages)[static_cast<std::size_t>(section) % links_of(n, pages).size()];
        html += fmt::format("Read <a href=\"{}\">guide {}</a> next.", page_path(to), to);
      }
      html += "</p>\n";
    }
  }
  html += "</article>\n</main>\n<footer><p>Loopback garden guide.</p></footer>\n</body>\n</html>\n";
  return html;
}

}  // namespace

std::vector<std::string> write_linked_site(const std::filesystem::path& root, int pages,
                                           std::string_view origin, std::size_t page_bytes) {
  std::vector<std::string> paths;
  fs::create_directories(root / "pages");
  std::string sitemap =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (int n = 0; n < pages; ++n) {
    const std::string path = page_path(n);
    // The leading slash has to go, because joining an absolute path to `root` would discard
    // `root`.
    const fs::path file = n == 0 ? root / "index.html" : root / path.substr(1);
    write_file(file, page_html(n, pages, page_bytes));
    // The path brings its own slash, so `origin` must come without one at its end. It includes the
    // port, which is known only once nginx has started; files written into its root after that are
    // served all the same.
    sitemap += fmt::format("  <url><loc>{}{}</loc></url>\n", origin, path);
    paths.push_back(path);
  }
  sitemap += "</urlset>\n";
  write_file(root / "sitemap.xml", sitemap);
  write_file(root / "robots.txt",
             fmt::format("User-agent: *\nAllow: /\n\nSitemap: {}/sitemap.xml\n", origin));
  return paths;
}

}  // namespace tavro_mox::testing
