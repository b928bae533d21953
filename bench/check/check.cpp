// Wall time of `tavro-mox check <url>` as a user meets it, process start included: a loopback
// server serves a realistic article page (with robots.txt, llms.txt and its og:image) and the
// built executable (or the one --exe names) checks it N times (default 20, or the first
// argument). Prints the median, minimum and maximum in milliseconds.
//
// The site's text files are kept compressed, as a server with static compression keeps them
// (nginx's gzip_static and brotli_static): each is brotli- and gzip-compressed once at start, at
// the levels httplib itself would use, and a request gets the bytes its Accept-Encoding asks
// for. httplib would otherwise compress every reply anew, with brotli at its slowest quality
// (11): 10 to 15 ms of the server's own per fetch of the article, which the check fetches twice
// (once more as OAI-SearchBot), and which the wall time counted as the check's.
//
// Then where a check's time goes, each part measured in this run: process start (`/bin/true`),
// the executable's own start (`-V`, beyond `/bin/true`: the loader, the static initialisers),
// the client libraries and the runtime (a check of a port where nothing listens, beyond `-V`:
// libcurl and c-ares loaded and started, the runtime, one lookup, a refused connection and the
// error's output), the parse and the checks of the article (in this process, the median of as
// many runs: a warm process's figures, so a fresh one pays somewhat more), and what is left:
// the four fetches, the waits between them and the report's output. Beside them the goals:
// a check at most 6x `/bin/true`, `-V` at most 2x.
//
// Then what the headless modes cost before they do anything (the window's libraries are a module
// of their own, loaded only when a window opens): the median wall time of `tavro-mox -V` beside
// `/bin/true` over the same number of runs (goal: within 5x), the shared libraries each headless
// mode maps (goal: at most 45) and the proportional set size of a check (goal: at most 16 MB;
// the check's goal is at most 40 ms). `-V` ends before it could be read from outside, so its
// libraries are the dynamic loader's list (LD_TRACE_LOADED_OBJECTS, which `-V` adds nothing
// to); those of `check` are read from /proc/<pid>/maps of the running child, sampled every
// millisecond until it ends (the union of what was mapped), and those of `mcp` after it has
// answered initialize and tools/list. The PSS is the largest value of /proc/<pid>/smaps_rollup
// sampled the same way, with the peak RSS beside it: wait4's figure for checks started from the
// small spawner below, as this process's own memory would count in it otherwise.
//
// Then one check of each hostile site, with its wall time, exit status and peak memory (the
// goals: under 100 MB whatever the site sends, and an audit bounded by its time-out): a page
// that is a gzip bomb, a page whose og:image, canonical and 30 sameAs links are brotli bombs of
// a gigabyte each, formatting reopened in every paragraph, and, at --timeout 3, a host and a page
// with 40 outbound links and 30 sameAs links whose names the name server never answers (the
// executable asks a name server of the bench's own, TAVRO_MOX_DNS_SERVERS).

#include <brotli/encode.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audit/analyzer.hpp"
#include "support/bombs.hpp"
#include "support/fixture.hpp"
#include "support/machine_load.hpp"
#include "support/name_server.hpp"
#include "support/test_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using tavro_mox::testing::read_file;

// An article of about 1,200 words with the head a well-kept page has: title, description,
// canonical, Open Graph and Twitter tags, JSON-LD, hreflang, headings phrased as questions and
// internal links, all on `origin`, a name the bench's own name server answers: nothing but
// loopback is contacted.
std::string article_page(const std::string& origin) {
  std::string body;
  const char* topics[] = {"grip", "drainage", "fit", "cushioning", "durability", "weight"};
  int section = 0;
  for (const char* topic : topics) {
    ++section;
    body += "<h2>How much does " + std::string(topic) + " matter on wet trails?</h2>\n";
    for (int p = 0; p < 3; ++p) {
      body += "<p>On wet trails " + std::string(topic)
              + " decides how confident each step feels. In our tests of 24 pairs over 180 "
                "kilometres of mud, roots and wet rock, shoes that did well on "
              + topic
              + " kept runners about 8 percent faster on descents. Look for a clear "
                "figure on the label, try the shoe on a slope in the shop, and compare it with the "
                "pair you own now before you decide. Section "
              + std::to_string(section) + ", note " + std::to_string(p + 1) + ".</p>\n";
    }
    body += "<ul><li>Check the " + std::string(topic)
            + " figure on the box</li><li>Ask how it was measured</li><li>Compare two sizes"
              "</li></ul>\n";
    body += "<p><a href=\"/guides/" + std::string(topic) + "\">More on " + topic
            + "</a> · <a href=\"/shoes?filter=" + topic + "\">Shoes by " + topic + "</a></p>\n";
  }
  return R"(<!doctype html>
<html lang="en"><head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Trail running shoes for wet weather: the 2026 buyer's guide</title>
<meta name="description" content="How to choose trail running shoes for wet and muddy ground: grip, drainage, fit, cushioning and durability, from tests of 24 pairs over 180 km.">
<link rel="canonical" href=")"
         + origin + R"(/">
<link rel="alternate" hreflang="en" href=")"
         + origin + R"(/">
<link rel="alternate" hreflang="x-default" href=")"
         + origin + R"(/">
<meta property="og:title" content="Trail running shoes for wet weather">
<meta property="og:description" content="What 180 km of mud taught us about grip and drainage.">
<meta property="og:type" content="article">
<meta property="og:url" content=")"
         + origin + R"(/">
<meta property="og:image" content=")"
         + origin + R"(/og.png">
<meta name="twitter:card" content="summary_large_image">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"Article",
"headline":"Trail running shoes for wet weather","datePublished":"2026-03-02",
"dateModified":"2026-11-20","author":{"@type":"Person","name":"Alex Moor"}}</script>
</head><body>
<header><nav><a href="/">Home</a> <a href="/guides">Guides</a> <a href="/shoes">Shoes</a></nav></header>
<main><article>
<h1>Trail running shoes for wet weather</h1>
<p>By Alex Moor · Updated 20 November 2026</p>
<p>Wet trails need shoes with deep lugs, a drainage mesh and a snug heel. This guide explains what each feature does and how to test it in the shop before you buy.</p>
<img src="/img/lugs.jpg" alt="Close-up of 5 mm lugs after a muddy run" width="800" height="450">
)" + body + R"(</article></main>
<footer><p>© 2026 Trail Notes · <a href="/about">About</a> · <a href="/contact">Contact</a></p></footer>
</body></html>)";
}

// `text` gzip-compressed at zlib's default level, as httplib compresses a reply.
std::string gzip_text(std::string_view text) {
  z_stream z{};
  // 15 + 16: a gzip wrapper around the deflate stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `text` brotli-compressed with the encoder's defaults (quality 11), as httplib compresses one.
std::string brotli_text(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    std::abort();
  out.resize(size);
  return out;
}

// Sends `bytes` as the reply's body exactly as they are: through a content provider of known
// length, which httplib never compresses (a body set with set_content it compresses again
// whenever the type is text and the request accepts a coding, even when the reply names one).
void send_as_is(httplib::Response& res, const std::string& bytes, const std::string& type) {
  res.set_content_provider(
      bytes.size(), type,
      [&bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(bytes.data() + offset, length);
      });
}

// A text file of the site, compressed once; `serve` answers a request with the coding it
// accepts (brotli before gzip, as httplib prefers them).
class Precompressed {
 public:
  Precompressed(std::string text, std::string type)
      : type_(std::move(type)),
        gzip_(gzip_text(text)),
        brotli_(brotli_text(text)),
        text_(std::move(text)) {}

  void serve(const httplib::Request& req, httplib::Response& res) const {
    const std::string accepted = req.get_header_value("Accept-Encoding");
    const std::string* body = &text_;
    if (accepted.find("br") != std::string::npos) {
      res.set_header("Content-Encoding", "br");
      body = &brotli_;
    } else if (accepted.find("gzip") != std::string::npos) {
      res.set_header("Content-Encoding", "gzip");
      body = &gzip_;
    }
    send_as_is(res, *body, type_);
  }

 private:
  std::string type_;
  std::string gzip_;
  std::string brotli_;
  std::string text_;
};

// What one hostile check left: wall time, exit status, peak memory.
struct Measured {
  double seconds = 0;
  int status = -1;
  long peak_kb = 0;
};

// A small process, forked before this one grows, that starts the hostile checks: a child's peak
// memory counts the memory of the process it was started from until it runs the executable, so
// it is started from one that holds next to nothing.
class Spawner {
 public:
  Spawner() {
    int commands[2];
    int results[2];
    if (::pipe(commands) != 0 || ::pipe(results) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(commands[1]);
      ::close(results[0]);
      serve(commands[0], results[1]);
      std::_Exit(0);
    }
    ::close(commands[0]);
    ::close(results[1]);
    to_ = commands[1];
    from_ = results[0];
  }
  ~Spawner() {
    ::close(to_);
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
  }

  // Runs the executable with `args` and one variable added to the environment.
  Measured run(const std::vector<std::string>& args, const std::string& variable) {
    std::string blob = variable + '\0';
    for (const std::string& a : args) blob += a + '\0';
    const auto size = static_cast<std::uint32_t>(blob.size());
    if (::write(to_, &size, sizeof size) != sizeof size) return {};
    if (::write(to_, blob.data(), blob.size()) != static_cast<ssize_t>(blob.size())) return {};
    Measured m;
    if (::read(from_, &m, sizeof m) != sizeof m) return {};
    return m;
  }

 private:
  static void serve(int in, int out) {
    for (;;) {
      std::uint32_t size = 0;
      if (::read(in, &size, sizeof size) != sizeof size) return;
      std::string blob(size, '\0');
      for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::read(in, blob.data() + got, size - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      std::vector<char*> items;
      for (std::size_t at = 0; at < blob.size(); at = blob.find('\0', at) + 1) {
        items.push_back(blob.data() + at);
      }
      std::vector<char*> env;
      for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
      env.push_back(items.front());
      env.push_back(nullptr);
      std::vector<char*> argv(items.begin() + 1, items.end());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      Measured m;
      const auto start = Clock::now();
      pid_t pid = 0;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m.peak_kb = usage.ru_maxrss;
      }
      posix_spawn_file_actions_destroy(&actions);
      if (::write(out, &m, sizeof m) != sizeof m) return;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Median wall time in milliseconds of `args` run `runs` times, output and errors to /dev/null.
double median_ms(std::vector<std::string> args, int runs) {
  std::vector<char*> argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) break;
    ::waitpid(pid, nullptr, 0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  posix_spawn_file_actions_destroy(&actions);
  return ms.empty() ? 0 : median_of(ms);
}

// The shared objects mapped into process `pid` now: file-backed mappings whose name ends in
// ".so" and version numbers (not the loader's ld.so.cache).
void add_mapped_libraries(pid_t pid, std::set<std::string>& into) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const auto so = path.rfind(".so");
    if (so != std::string::npos && so > path.rfind('/')
        && path.find_first_not_of("0123456789.", so + 3) == std::string::npos) {
      into.insert(path);
    }
  }
}

// Process `pid`'s proportional set size now, in kB (0 once it has ended).
long pss_kb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
  }
  return 0;
}

// The libraries the dynamic loader maps for the executable before main (LD_TRACE_LOADED_OBJECTS:
// the loader lists them and runs nothing), the vDSO left out.
std::size_t loader_library_count(const std::string& exe) {
  std::size_t count = 0;
  if (FILE* listed = popen(("LD_TRACE_LOADED_OBJECTS=1 '" + exe + "'").c_str(), "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, listed) != nullptr) {
      if (std::string_view(line).find("linux-vdso") == std::string_view::npos) ++count;
    }
    pclose(listed);
  }
  return count;
}

// What sampling a running check saw: the libraries it mapped, its largest PSS.
struct Sampled {
  std::set<std::string> libraries;
  long pss_kb = 0;
};

Sampled sample_check(const std::string& exe, const std::string& url) {
  std::vector<std::string> args{exe, "check", url};
  std::vector<char*> argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Sampled sampled;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      add_mapped_libraries(pid, sampled.libraries);
      sampled.pss_kb = std::max(sampled.pss_kb, pss_kb(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return sampled;
}

// The libraries `tavro-mox mcp` maps once it has answered initialize and tools/list.
std::set<std::string> mcp_libraries(const std::string& exe) {
  std::set<std::string> libraries;
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return libraries;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args{exe, "mcp"};
  std::vector<char*> argv = argv_of(args);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  const std::string requests =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":"
      "{\"protocolVersion\":\"2025-06-18\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";
  if (started
      && ::write(in[1], requests.data(), requests.size())
             == static_cast<ssize_t>(requests.size())) {
    int lines = 0;
    char c = 0;
    while (lines < 2 && ::read(out[0], &c, 1) == 1) lines += c == '\n' ? 1 : 0;
    add_mapped_libraries(pid, libraries);
  }
  ::close(in[1]);
  ::close(out[0]);
  if (started) ::waitpid(pid, nullptr, 0);
  return libraries;
}

// The headless modes' start-up cost: -V beside /bin/true, the libraries of -V, check and mcp,
// and a check's memory. BENCH_CHECK_LIST_LIBRARIES set lists the check's libraries.
void print_headless(Spawner& spawner, const std::string& exe, const std::string& url,
                    const std::string& dns, int runs, double check_ms) {
  const double version_ms = median_ms({exe, "-V"}, runs);
  const double true_ms = median_ms({"/bin/true"}, runs);
  std::printf("\nheadless start-up, %d runs each\n", runs);
  std::printf("  tavro-mox -V median %.1f ms, /bin/true %.1f ms: %.1fx (goal at most 2x)\n",
              version_ms, true_ms, true_ms > 0 ? version_ms / true_ms : 0.0);
  Sampled check;
  long peak_rss_kb = 0;
  for (int i = 0; i < 5; ++i) {
    const Sampled s = sample_check(exe, url);
    check.libraries.insert(s.libraries.begin(), s.libraries.end());
    check.pss_kb = std::max(check.pss_kb, s.pss_kb);
    peak_rss_kb = std::max(
        peak_rss_kb, spawner.run({exe, "check", url}, "TAVRO_MOX_DNS_SERVERS=" + dns).peak_kb);
  }
  std::printf(
      "  shared libraries: -V %zu (the loader's list), check %zu, mcp %zu (/proc/<pid>/maps) "
      "(goal at most 45)\n",
      loader_library_count(exe), check.libraries.size(), mcp_libraries(exe).size());
  std::printf(
      "  check median %.1f ms (goal at most 40), PSS %.1f MB (largest sample of 5 runs; goal at "
      "most 16), peak RSS %.1f MB (largest of 5 runs)\n",
      check_ms, static_cast<double>(check.pss_kb) / 1024.0,
      static_cast<double>(peak_rss_kb) / 1024.0);
  if (std::getenv("BENCH_CHECK_LIST_LIBRARIES") != nullptr) {
    for (const std::string& library : check.libraries) std::printf("    %s\n", library.c_str());
  }
}

// The median in milliseconds of `work` run `runs` times in this process.
template <class Work>
double median_in_process_ms(int runs, Work work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median_of(ms);
}

// Where a check's wall time goes (the top of this file): `closed_url` is the article's address
// on a port where nothing listens.
void print_split(const std::string& exe, const std::string& url, const std::string& closed_url,
                 const std::string& page_text, int runs, double check_ms) {
  const double true_ms = median_ms({"/bin/true"}, runs);
  const double version_ms = median_ms({exe, "-V"}, runs);
  const double refused_ms = median_ms({exe, "check", closed_url}, runs);
  const auto address = *tavro_mox::web::url::Url::parse(url);
  const tavro_mox::web::site::SiteFiles files;
  const tavro_mox::audit::PageInput input{.address = address, .files = files};
  const double parse_ms =
      median_in_process_ms(runs, [&] { (void)tavro_mox::audit::read_page(page_text, address); });
  const tavro_mox::page::PageFacts facts = tavro_mox::audit::read_page(page_text, address);
  const double checks_ms = median_in_process_ms(runs, [&] {
    tavro_mox::records::PageReport report;
    std::vector<std::string> links;
    tavro_mox::audit::analyze_facts(report, facts, input, links);
  });
  const auto ratio = [&](double ms) { return true_ms > 0 ? ms / true_ms : 0.0; };
  std::printf("\nwhere a check's time goes, medians of %d runs each (load %s)\n", runs,
              tavro_mox::testing::machine_load().c_str());
  std::printf("  process start (/bin/true)                      %6.1f ms\n", true_ms);
  std::printf("  the executable's start (-V beyond /bin/true)   %6.1f ms\n", version_ms - true_ms);
  std::printf("  client libraries, runtime, a refused fetch     %6.1f ms\n",
              refused_ms - version_ms);
  std::printf("  parse and page facts (%5.1f KB, in process)    %6.2f ms\n",
              static_cast<double>(page_text.size()) / 1000.0, parse_ms);
  std::printf("  checks (in process)                            %6.2f ms\n", checks_ms);
  std::printf("  fetches, waits and output (the rest)           %6.1f ms\n",
              check_ms - refused_ms - parse_ms - checks_ms);
  std::printf("  check %.1fx /bin/true (goal at most 6x); -V %.1fx (goal at most 2x)\n",
              ratio(check_ms), ratio(version_ms));
}

void print_hostile(Spawner& spawner, const std::string& exe, const char* name,
                   const std::vector<std::string>& args, const std::string& dns) {
  std::vector<std::string> argv{exe, "check"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Measured m = spawner.run(argv, "TAVRO_MOX_DNS_SERVERS=" + dns);
  std::printf("  %-46s %6.2f s  exit %2d  peak %6.1f MB\n", name, m.seconds, m.status,
              static_cast<double>(m.peak_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // bench_check [runs] [--exe PATH] [--serve]: PATH (another build's tavro-mox, to compare) in
  // place of this tree's executable. --serve runs no check: it prints the name server's variable
  // and the article's URL, one a line, and serves them until standard input ends, for measuring
  // single checks from outside (perf stat, strace, valgrind).
  int runs = 20;
  std::string exe = TAVRO_MOX_EXE;
  bool serve_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--exe" && i + 1 < argc) {
      exe = argv[++i];
    } else if (std::string_view(argv[i]) == "--serve") {
      serve_only = true;
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }
  Spawner spawner;  // first, while this process is small

  httplib::Server server;
  // Without TCP_NODELAY (which accepted sockets inherit from the listener) the server's separate
  // writes of headers and body meet the client's delayed ACK: about 40 ms per request that are
  // the fake server's, not the check's.
  server.set_socket_options([](socket_t sock) {
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "could not listen on 127.0.0.1\n");
    return 1;
  }
  // A host name (links to an address literal are refused as local without a request), which the
  // bench's name server answers, and names it never answers. Every run of the executable asks it
  // (TAVRO_MOX_DNS_SERVERS), never the system's name servers.
  const std::string origin = "http://site.test:" + std::to_string(port);
  tavro_mox::testing::NameServer dns;
  dns.answer("site.test");
  dns.ignore("slow.test");
  ::setenv("TAVRO_MOX_DNS_SERVERS", dns.servers().c_str(), 1);
  const Precompressed page(article_page(origin), "text/html; charset=utf-8");
  const Precompressed robots(
      "User-agent: *\nDisallow: /cart\n\nUser-agent: GPTBot\nAllow: /\n\nSitemap: /sitemap.xml\n",
      "text/plain");
  const Precompressed llms(
      "# Trail Notes\n\n> Tests and guides for trail running gear.\n\n## Guides\n"
      "- [Wet-weather shoes](/): grip, drainage, fit\n",
      "text/plain");
  const std::string og_image = read_file(OG_IMAGE_FIXTURE);
  server.Get("/",
             [&](const httplib::Request& req, httplib::Response& res) { page.serve(req, res); });
  server.Get("/robots.txt",
             [&](const httplib::Request& req, httplib::Response& res) { robots.serve(req, res); });
  server.Get("/llms.txt",
             [&](const httplib::Request& req, httplib::Response& res) { llms.serve(req, res); });
  server.Get("/og.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(og_image, "image/png");
  });
  // The hostile site.
  const std::string gzip_page =
      tavro_mox::testing::gzip_of(256u << 20, "<title>A gzip bomb of 256 MiB</title>", ' ');
  const std::string brotli_gib = tavro_mox::testing::brotli_of(std::size_t{1} << 30);
  std::string reopened = "<title>Reopened formatting</title>";
  for (int i = 0; reopened.size() < 127'000; ++i) reopened += "<p><b i=" + std::to_string(i) + ">x";
  std::string same_as;
  std::string bomb_links;
  std::string slow_links;
  std::string slow_same_as;
  for (int i = 0; i < 40; ++i) {
    dns.ignore("slow" + std::to_string(i) + ".test");
    slow_links += "<a href=\"http://slow" + std::to_string(i) + ".test/\">source</a> ";
  }
  for (int i = 0; i < 30; ++i) {
    same_as += std::string(i ? "," : "") + "\"" + origin + "/bomb?" + std::to_string(i) + "\"";
    dns.ignore("same" + std::to_string(i) + ".test");
    slow_same_as += std::string(i ? "," : "") + "\"http://same" + std::to_string(i) + ".test/\"";
  }
  const auto organisation = [](const std::string& links) {
    return "<script type=application/ld+json>{\"@context\":\"https://schema.org\",\"@type\":"
           "\"Organization\",\"name\":\"Hostile\",\"sameAs\":["
           + links + "]}</script>";
  };
  const std::string bombs_page =
      "<title>Links to bombs</title><link rel=canonical href=\"/bomb?c\">"
      "<meta property=og:image content=\"/bomb?i\">"
      + organisation(same_as) + "<p>Bombs.</p>";
  const std::string slow_page =
      "<title>Slow sources</title>" + organisation(slow_same_as) + "<p>" + slow_links + "</p>";
  server.Get("/gzip-bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    send_as_is(res, gzip_page, "text/html");
  });
  server.Get("/bomb", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "HEAD") {  // refused, so that the link checks fall back to GET
      res.status = 405;
      return;
    }
    res.set_header("Content-Encoding", "br");
    res.set_content(brotli_gib, "image/png");
  });
  const Precompressed bombs(bombs_page, "text/html");
  const Precompressed reopened_page(reopened, "text/html");
  const Precompressed slow(slow_page, "text/html");
  server.Get("/bombs",
             [&](const httplib::Request& req, httplib::Response& res) { bombs.serve(req, res); });
  server.Get("/reopened", [&](const httplib::Request& req, httplib::Response& res) {
    reopened_page.serve(req, res);
  });
  server.Get("/slow",
             [&](const httplib::Request& req, httplib::Response& res) { slow.serve(req, res); });
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string url = origin + "/";
  if (serve_only) {
    std::printf("TAVRO_MOX_DNS_SERVERS=%s\n%s\n", dns.servers().c_str(), url.c_str());
    std::fflush(stdout);
    for (char c = 0; ::read(0, &c, 1) > 0;) {
    }
    server.stop();
    listener.join();
    return 0;
  }
  std::string mode = "check";
  std::string target = url;
  char* child_argv[] = {exe.data(), mode.data(), target.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  // One run first, not counted, so the figures are not a cold disk cache's; its summary line
  // shows what the page scored and how long the audit itself took.
  std::string summary;
  if (FILE* first = popen((exe + " check " + url).c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, first) != nullptr) {
      if (summary.empty() && std::string_view(line).starts_with("  score ")) summary = line;
    }
    pclose(first);
  }

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, child_argv, environ) != 0) {
      std::fprintf(stderr, "could not start %s\n", exe.c_str());
      return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "the check ended with status %d\n",
                   WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return 1;
    }
    ms.push_back(elapsed);
  }
  posix_spawn_file_actions_destroy(&actions);

  const double median = median_of(ms);
  std::sort(ms.begin(), ms.end());
  std::printf("tavro-mox check %s, %d runs (process start included; load %s)\n", url.c_str(), runs,
              tavro_mox::testing::machine_load().c_str());
  std::printf("  median %.1f ms  min %.1f ms  max %.1f ms\n", median, ms.front(), ms.back());
  std::printf("  first run's summary:%s", summary.empty() ? " none\n" : summary.c_str() + 1);

  print_split(exe, url,
              "http://site.test:" + std::to_string(tavro_mox::testing::closed_port()) + "/",
              article_page(origin), runs, median);
  print_headless(spawner, exe, url, dns.servers(), runs, median);

  std::printf("\nhostile sites, one check each\n");
  print_hostile(spawner, exe, "a gzip bomb page (256 MiB decoded)", {origin + "/gzip-bomb"},
                dns.servers());
  print_hostile(spawner, exe, "og:image, canonical, 30 sameAs: 1 GiB brotli", {origin + "/bombs"},
                dns.servers());
  print_hostile(spawner, exe, "formatting reopened in every paragraph", {origin + "/reopened"},
                dns.servers());
  print_hostile(spawner, exe, "silent name server, one host, --timeout 3",
                {"http://slow.test/", "--timeout", "3"}, dns.servers());
  print_hostile(spawner, exe, "silent names: 40 links, 30 sameAs, --timeout 3",
                {origin + "/slow", "--timeout", "3"}, dns.servers());
  server.stop();
  listener.join();
  return 0;
}
