#pragma once

// A real nginx serving a folder of files on 127.0.0.1, for the crawl's tests and bench/crawl,
// and a generator of a linked site to serve:
//
//   auto site = NginxSite::start();               // private prefix, free port, own child process
//   if (!site) GTEST_SKIP() << site.error();      // nginx missing or failed to start
//   write_linked_site(site->root(), 100, site->url_on("site.test", ""));
//   map_to_loopback("site.test");                 // test_server.hpp, for the HTTP client
//
// Each site has a private prefix (a mkdtemp folder) holding nginx.conf, the pid file, the logs
// and every temp path, so nothing of the system's nginx (its configuration, logs or service) is
// read or touched. nginx runs in the foreground as one process (`daemon off`, no master), a
// child of this process; the destructor stops it (SIGQUIT, then SIGTERM, then SIGKILL), reaps it
// and removes the prefix.
//
// This file uses only the standard library and POSIX, so bench/crawl compiles the same source
// without the test support library (which links GoogleTest). Not thread-safe: one owner thread.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::testing {

// Debian's nginx binary when it is installed and executable, else none.
std::optional<std::filesystem::path> nginx_program();

// One line of the site's access log.
struct NginxHit {
  double at = 0;  // seconds since the epoch, millisecond resolution ($msec)
  std::string method;
  std::string target;  // path and query as requested
  int status = 0;
  std::string user_agent;
};

class NginxSite {
 public:
  // Writes the prefix, picks a free port, starts nginx and waits until the port answers. `root`
  // is the folder served; empty means a "site" folder inside the prefix (see root()). Fails with
  // a sentence (nginx missing, the prefix not writable, nginx exiting or not answering in time,
  // with the end of its error log).
  static std::expected<NginxSite, std::string> start(std::filesystem::path root = {});

  NginxSite(NginxSite&& other) noexcept;
  NginxSite& operator=(NginxSite&& other) noexcept;
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;
  ~NginxSite();

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& prefix() const { return prefix_; }
  // "http://127.0.0.1:{port}{path}".
  std::string url(std::string_view path = "/") const;
  // "http://{host}:{port}{path}", for names the test maps to loopback.
  std::string url_on(std::string_view host, std::string_view path = "/") const;

  // The access log so far, in the order nginx wrote it (each request is written when it ends).
  std::vector<NginxHit> hits() const;
  // The error log's text, for failure messages.
  std::string error_log() const;

  // Stops nginx gracefully and reaps it; true when it exited on its own with status 0. Later
  // calls (and the destructor) do nothing more than remove the prefix.
  bool stop();

 private:
  NginxSite() = default;
  void release();

  std::filesystem::path prefix_;
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Writes a site of `pages` linked HTML pages of about `page_bytes` each into `root`, with a
// sitemap.xml and a robots.txt that names it. `origin` ("http://host:port", no final slash) is
// the address the sitemap's absolute URLs use. Page 0 is "/" (index.html), the others are
// "/pages/page-{n}.html"; each has its own title, description, headings and paragraphs and links
// to other pages so that every page can be reached from "/" by links alone. Gives back the
// pages' paths in order. Deterministic: the same arguments write the same files.
std::vector<std::string> write_linked_site(const std::filesystem::path& root, int pages,
                                           std::string_view origin,
                                           std::size_t page_bytes = 20 * 1024);

}  // namespace tavro_mox::testing
