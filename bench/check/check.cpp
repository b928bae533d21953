// Wall time of `tavro-mox check <url>` as a user meets it, process start included: a loopback
// server serves a realistic article page (with robots.txt, llms.txt and its og:image) and the
// built executable checks it N times (default 20, or the first argument). Prints the median,
// minimum and maximum in milliseconds.

#include <fcntl.h>
#include <httplib.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../tests/support/fixture.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using tavro_mox::testing::read_file;

// An article of about 1,200 words with the head a well-kept page has: title, description,
// canonical, Open Graph and Twitter tags, JSON-LD, hreflang, headings phrased as questions and
// internal links. No outside address, so nothing but loopback is contacted.
std::string article_page(int port) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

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
  const std::string page = article_page(port);
  const std::string og_image = read_file(OG_IMAGE_FIXTURE);
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  });
  server.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "User-agent: *\nDisallow: /cart\n\nUser-agent: GPTBot\nAllow: /\n\nSitemap: "
        "/sitemap.xml\n",
        "text/plain");
  });
  server.Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "# Trail Notes\n\n> Tests and guides for trail running gear.\n\n## Guides\n"
        "- [Wet-weather shoes](/): grip, drainage, fit\n",
        "text/plain");
  });
  server.Get("/og.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(og_image, "image/png");
  });
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string exe = TAVRO_MOX_EXE;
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
  server.stop();
  listener.join();

  std::sort(ms.begin(), ms.end());
  const double median =
      ms.size() % 2 == 1 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("tavro-mox check %s, %d runs (process start included)\n", url.c_str(), runs);
  std::printf("  median %.1f ms  min %.1f ms  max %.1f ms\n", median, ms.front(), ms.back());
  std::printf("  first run's summary:%s", summary.empty() ? " none\n" : summary.c_str() + 1);
  return 0;
}
