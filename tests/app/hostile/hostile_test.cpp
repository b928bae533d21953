// The real `tavro-mox` against hostile input: a loopback site that serves what no page should
// (markup that makes the parser's work explode, compression bombs, header floods, redirects to
// private hosts), a name server that never answers, and an MCP client that sends what no client
// should. Every row asserts the sound result, the exit status, and that the process lived to
// give it: `check` exits with its own status, `mcp` answers a valid request sent after the
// hostile one and ends with 0.
//
// The executable resolves names through a name server of the suite's own (TAVRO_MOX_DNS_SERVERS),
// which knows site.test and private.test (both 127.0.0.1) and nothing else, so nothing but
// loopback is ever contacted.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mcp/messages.hpp"
#include "support/bombs.hpp"
#include "support/fixture.hpp"
#include "support/name_server.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "tavro_test/temp_dir.hpp"

// Runs the executable as a child process while the site and the name server it talks to live in
// the test's own process. The two large tests are tables: each row prepares the site or the input
// line, and then inspects the parsed JSON. Hostile::run goes through the shell with files as
// standard streams and suits input that is known beforehand; McpSession keeps pipes open for an
// exchange whose order matters. Routes and names have to be in place before the child starts,
// since its requests may follow at once.
extern char** environ;

namespace tavro_mox {
namespace {

namespace fs = std::filesystem;
using mcp::Json;
using testing::repeat;
using testing::Reply;
using testing::Seen;

// `<p><b i=0>x<p><b i=1>x…` of about `bytes`.
std::string reopened_formatting(std::size_t bytes) {
  std::string page = "<title>Reopened</title>";
  // Each b element stays open and has an attribute value of its own. HTML parsers reopen unclosed
  // formatting in the next paragraph and keep at most three identical elements, so with differing
  // values none is dropped and paragraph n reopens n of them. For 127,000 bytes the loop writes
  // 9,150 paragraphs, about 42 million reopenings if done one by one. The last piece may overshoot
  // the size by a few bytes.
  for (int i = 0; page.size() < bytes; ++i) page += "<p><b i=" + std::to_string(i) + ">x";
  return page;
}

// The header names a charset too, so the row whose meta says utf-16 sends two statements that
// conflict.
Reply html(std::string body) {
  return Reply{.headers = {{"content-type", "text/html; charset=utf-8"}}, .body = std::move(body)};
}

// What a run of the executable left behind.
struct Outcome {
  int status = -1;  // the exit status; -1 when the process did not exit (a signal ended it)
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  return testing::read_file(path);
}

// The members are public because the rows reach them through a const Hostile&. A TEST_F body
// belongs to a derived class, which may not use protected members through a reference to the base.
class Hostile : public ::testing::Test {
 public:
  void SetUp() override {
    dns.answer("site.test");
    dns.answer("private.test");
    // Also the target of the redirect rows: a redirect that is followed ends here with 200, one
    // that is not keeps its own 302.
    site.route("/page", html("<title>A plain page about bread</title><h1>Bread</h1>"
                             "<p>Flour, water, salt and time make a loaf.</p>"));
  }

  // The site by name, where site.url gives it by literal address; the redirect rows need both, as
  // they turn on which host was typed.
  std::string on_site(std::string_view path) const { return site.url_on("site.test", path); }

  // Runs the executable with `args`, `input` on standard input and `env` added to the
  // environment.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "",
              const std::string& env = "") const {
    // The temporary stream is closed at the end of this statement, so the input is on disk before
    // the command starts. Binary mode keeps bytes such as a lone 0xc3 as they are.
    std::ofstream(dir / "in", std::ios::binary) << input;
    // The assignments in front hold for this one command. `env` goes in unquoted, so it has to be
    // empty or a plain NAME=value.
    std::string command = fmt::format("TAVRO_MOX_DNS_SERVERS={} {} '{}'", dns.servers(), env,
                                      std::string(tavro_mox::testing::mox_exe()));
    // Single quotes keep the shell from reading characters such as ? or ; in an address. An
    // argument must not contain a single quote itself.
    for (const std::string& arg : args) command += " '" + arg + "'";
    // The shell empties `out` and `err` at each start, so no run shows the output of the one
    // before. Runs share these files and must follow one another.
    command += fmt::format(" < '{}' > '{}' 2> '{}'", (dir / "in").string(), (dir / "out").string(),
                           (dir / "err").string());
    // This is a wait status, in which an exit status of 2 commonly reads 512, hence the macros
    // below.
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = slurp(dir / "out");
    outcome.err = slurp(dir / "err");
    return outcome;
  }

  // `check <url> --json` and its report.
  std::pair<Outcome, Json> check(const std::string& url, std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"check", url, "--json"};
    args.insert(args.end(), more.begin(), more.end());
    Outcome outcome = run(args);
    // Without exceptions, text that is not JSON gives a discarded value. Callers test is_object()
    // first and can then print what the process wrote.
    Json report = Json::parse(outcome.out, nullptr, false);
    return {std::move(outcome), std::move(report)};
  }

  tavro_test::TempDir dir;
  testing::TestServer site;
  testing::NameServer dns;
};

bool failing(const Json& report, std::string_view id) {
  // A report without the list counts as having no failing check, so the rows that use this also
  // ask for an empty error.
  for (const Json& check : report.value("failing_checks", Json::array())) {
    if (check.value("id", "") == id) return true;
  }
  return false;
}

// ---- check ----

struct CheckRow {
  const char* name;
  // Called first, right before the row's run; `url` follows, with the fixture as its argument
  // because the address contains the site's port.
  std::function<void(testing::TestServer&, testing::NameServer&)> serve;
  std::function<std::string(const Hostile&)> url;
  std::vector<std::string> options;
  // In these rows 2 goes with an error in the report and 0 with a page that was fetched, even if
  // that page is a redirect left at 302.
  int status;
  std::function<void(const Json& report, const Outcome&)> expect;
};

TEST_F(Hostile, CheckEndsWithItsOwnStatusAndTheSoundResult) {
  const auto page_at = [](std::string path) {
    // The path is captured by value, as the returned lambda outlives this call.
    return [path](const Hostile& h) { return h.on_site(path); };
  };
  // In the two IPv6 redirects near the end, a9fe is 169.254, the IPv4 link-local prefix: NAT64
  // carries the IPv4 address in the last 32 bits, 6to4 in the 32 bits after 2002.
  const CheckRow rows[] = {
      {"formatting reopened in every paragraph (127 KB)",
       [](auto& s, auto&) { s.route("/reopen", html(reopened_formatting(127'000))); },
       page_at("/reopen"),
       {},
       0,
       [](const Json& r, const Outcome&) {
         EXPECT_EQ(r["error"], "");
         EXPECT_EQ(r["status_code"], 200);
       }},
      {"markup whose parse needs more than its budget",
       [](auto& s, auto&) {
         // 16 bytes of title and 300,000 times 4 bytes make 1,200,016, well below five mebibytes,
         // so it is the number of elements that uses up the budget and not the page's size.
         s.route("/dense", html("<title>t</title>" + repeat("<p>x", 300'000)));
       },
       page_at("/dense"),
       {},
       2,
       [](const Json& r, const Outcome&) {
         EXPECT_TRUE(r["error"].get<std::string>().starts_with(
             "HTML parsing failed: the markup needs more than "))
             << r["error"];
       }},
      {"a gzip bomb for a page (64 MiB decoded)",
       [](auto& s, auto&) {
         // 64u << 20 is 67,108,864 bytes. The title is given separately from the filler, since it
         // must lie in the part that counts.
         s.route("/gzip",
                 Reply{.headers = {{"content-type", "text/html"}, {"content-encoding", "gzip"}},
                       .body = testing::gzip_of(64u << 20,
                                                "<title>Only the first five "
                                                "mebibytes of this page count</title>",
                                                ' ')});
       },
       page_at("/gzip"),
       {},
       0,
       [](const Json& r, const Outcome&) {
         EXPECT_EQ(r["error"], "");
         // Shows that the start of the page was decoded and analysed, not thrown away with the
         // rest.
         EXPECT_FALSE(failing(r, "title"));
       }},
      {"brotli bombs behind og:image, canonical and 30 sameAs links",
       [](auto& s, auto&) {
         // 256u << 20 is 268,435,456 bytes. The page refers to it 32 times (canonical, image and
         // 30 sameAs), which would be 8 GiB if each body were kept whole.
         const Reply bomb{.headers = {{"content-type", "image/png"}, {"content-encoding", "br"}},
                          .body = testing::brotli_of(256u << 20)};
         // HEAD is refused, so that the link checks fall back to GET.
         s.route("/bomb", [bomb](const Seen& seen) {
           return seen.method == "HEAD" ? Reply{.status = 405} : bomb;
         });
         std::string same_as;
         for (int i = 0; i < 30; ++i) {
           // The number in the query makes each address different, so that no result can stand in
           // for another.
           same_as += fmt::format("{}\"http://site.test:{}/bomb?{}\"", i ? "," : "", s.port(), i);
         }
         // fmt reads a single brace as a placeholder, so the braces of the JSON are doubled; the
         // one real placeholder is the sameAs list.
         s.route("/bombs",
                 html(fmt::format("<title>Links to bombs</title>"
                                  "<link rel=canonical href=\"/bomb?canonical\">"
                                  "<meta property=og:image content=\"/bomb?image\">"
                                  "<script type=application/ld+json>{{\"@context\":"
                                  "\"https://schema.org\",\"@type\":\"Organization\",\"name\":"
                                  "\"Bombs\",\"sameAs\":[{}]}}</script><p>Bombs.</p>",
                                  same_as)));
       },
       page_at("/bombs"),
       {},
       0,
       [](const Json& r, const Outcome&) {
         EXPECT_EQ(r["error"], "");
         EXPECT_EQ(r["status_code"], 200);
       }},
      {"a name server that never answers",
       [](auto&, auto& dns) { dns.ignore("slow.test"); },
       [](const Hostile&) { return std::string("http://slow.test/"); },
       {"--timeout", "3"},
       2,
       [](const Json& r, const Outcome&) {
         EXPECT_TRUE(r["error"].get<std::string>().starts_with("Request failed: "));
         EXPECT_NE(r["error"].get<std::string>().find("timed out"), std::string::npos)
             << r["error"];
       }},
      {"40 outbound links to names that never answer",
       [](auto& s, auto& dns) {
         std::string links;
         // Forty different names need forty lookups. Waiting 3 seconds for each in turn would take
         // two minutes.
         for (int i = 0; i < 40; ++i) {
           dns.ignore(fmt::format("slow{}.test", i));
           links += fmt::format("<a href=\"http://slow{}.test/\">source {}</a> ", i, i);
         }
         s.route("/links", html("<title>Many sources</title><p>" + links + "</p>"));
       },
       page_at("/links"),
       {"--timeout", "3"},
       0,
       [](const Json& r, const Outcome&) { EXPECT_EQ(r["error"], ""); }},
      {"a UTF-8 page whose meta says utf-16",
       [](auto& s, auto&) {
         s.route("/utf16", html("<meta charset=\"utf-16\"><title>Caf\u00e9 cr\u00e8me "
                                "br\u00fbl\u00e9e recipes for every season</title><h1>Caf\u00e9"
                                "</h1><p>Many words of a page that is really UTF-8.</p>"));
       },
       page_at("/utf16"),
       {},
       0,
       [](const Json& r, const Outcome&) {
         EXPECT_EQ(r["error"], "");
         EXPECT_FALSE(failing(r, "title"));
         // The paragraph alone has nine words. Read as UTF-16, pairs of bytes would merge into
         // other characters and neither title nor words would be found.
         EXPECT_GT(r["reader"]["words"], 5);
       }},
      {"a redirect within the host typed as a literal",
       [](auto& s, auto&) { s.route("/start", testing::redirect("/page")); },
       [](const Hostile& h) { return h.site.url("/start"); },
       {},
       0,
       [](const Json& r, const Outcome&) { EXPECT_EQ(r["status_code"], 200); }},
      {"a redirect within the host typed as a name",
       [](auto& s, auto&) { s.route("/start", testing::redirect("/page")); },
       page_at("/start"),
       {},
       0,
       [](const Json& r, const Outcome&) { EXPECT_EQ(r["status_code"], 200); }},
      {"a redirect to a private name",
       [](auto& s, auto&) {
         // private.test leads to the same server, and /page exists there, so following the
         // redirect would give 200. The 302 shows that the name typed decides, not the address
         // behind it.
         s.route("/away", testing::redirect(s.url_on("private.test", "/page")));
       },
       page_at("/away"),
       {},
       0,
       [](const Json& r, const Outcome&) { EXPECT_EQ(r["status_code"], 302); }},
      {"a redirect to a private literal",
       [](auto& s, auto&) { s.route("/away", testing::redirect(s.url("/page"))); },
       page_at("/away"),
       {},
       0,
       [](const Json& r, const Outcome&) { EXPECT_EQ(r["status_code"], 302); }},
      {"a redirect to another port of the host typed",
       [](auto& s, auto&) {
         // The name is the one typed but the port is not: what typing an address permits does not
         // extend to the host's other ports.
         s.route("/away", testing::redirect(
                              fmt::format("http://site.test:{}/page", testing::closed_port())));
       },
       page_at("/away"),
       {},
       0,
       [](const Json& r, const Outcome&) { EXPECT_EQ(r["status_code"], 302); }},
      {"a redirect to a NAT64 address of a link-local one",
       [](auto& s, auto&) { s.route("/away", testing::redirect("http://[64:ff9b::a9fe:a9fe]/")); },
       page_at("/away"),
       {},
       0,
       [](const Json& r, const Outcome&) { EXPECT_EQ(r["status_code"], 302); }},
      {"a redirect to a 6to4 address of a link-local one",
       [](auto& s, auto&) { s.route("/away", testing::redirect("http://[2002:a9fe:a9fe::1]/")); },
       page_at("/away"),
       {},
       0,
       [](const Json& r, const Outcome&) { EXPECT_EQ(r["status_code"], 302); }},
      {"a Location header of 200 KB",
       [](auto& s, auto&) { s.route("/long", testing::redirect("/" + std::string(200'000, 'a'))); },
       page_at("/long"),
       {},
       2,
       [](const Json& r, const Outcome&) {
         // The response fails as a whole, so this ends with an error and 2, not with a 302 like
         // the redirects that are merely not followed.
         EXPECT_NE(r["error"].get<std::string>().find("response headers too large"),
                   std::string::npos)
             << r["error"];
       }},
  };
  for (const CheckRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share one site, and several use the same path (/away, /start), so each is set up just
    // before its own run and not all in advance.
    row.serve(site, dns);
    const auto [outcome, report] = check(row.url(*this), row.options);
    EXPECT_EQ(outcome.status, row.status) << outcome.err;
    // An assertion that stops the test, because `expect` looks up keys and needs an object.
    ASSERT_TRUE(report.is_object()) << outcome.out << outcome.err;
    row.expect(report, outcome);
  }
}

TEST_F(Hostile, AnotherSchemeIsRefusedBeforeAnyLookup) {
  // Not read as "https://ftp://…" or "https://file/etc/passwd", whose hosts would be "ftp" and
  // "file": the forms without "//" name a scheme as much as the others.
  for (const char* typed : {"ftp://127.0.0.1/x", "file:/etc/passwd", "ftp:/host/x",
                            "javascript:", "javascript:/x", "data:", "data:,hello"}) {
    SCOPED_TRACE(typed);
    const auto [outcome, report] = check(typed);
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    ASSERT_TRUE(report.is_object()) << outcome.out << outcome.err;
    EXPECT_NE(report["error"].get<std::string>().find("only http and https addresses"),
              std::string::npos)
        << report["error"];
    // The count runs on through the loop, so it must still be zero after the last address. A
    // scheme taken for a host name would show up here as a question.
    EXPECT_EQ(dns.questions(), 0u);
  }
}

TEST_F(Hostile, ABudgetBeyond32BitsIsOutsideTheRange) {
  // 2147483648 is 2^31, one more than a signed 32-bit integer holds. The message has to repeat it
  // unchanged, which a value narrowed before the range check could not do.
  const Outcome outcome = run({"check", on_site("/page"), "--budget", "2147483648"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(outcome.err.starts_with("error: --budget: 2147483648 is outside 0-100\n"))
      << outcome.err;
}

// ---- mcp ----

const std::string kPing = "{\"jsonrpc\":\"2.0\",\"id\":\"after\",\"method\":\"ping\"}";

// The id 7 is what tool_text expects, and it differs from the ping's "after". dump() without an
// indent gives a single line, as a line break would end the message.
std::string tool_call(std::string_view tool, const std::string& url) {
  return Json{{"jsonrpc", "2.0"},
              {"id", 7},
              {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", {{"url", url}}}}}}
      .dump();
}

struct McpRow {
  const char* name;
  std::function<std::string(const Hostile&)> line;
  // Needed by the rows that analyse pages of the loopback site; the rows that expect a refusal
  // leave it off.
  bool allow_private;
  std::function<void(const Json& reply)> expect;
};

std::function<void(const Json&)> error_code(int code) {
  return [code](const Json& reply) {
    EXPECT_EQ(reply["error"]["code"], code) << reply.dump();
    // JSON-RPC answers with a null id when the request's own cannot be determined. The row with
    // bad params has a usable id and therefore does not use this helper.
    EXPECT_EQ(reply["id"], nullptr);
  };
}

std::function<void(const Json&)> tool_text(bool is_error, std::string start) {
  return [is_error, start](const Json& reply) {
    EXPECT_EQ(reply["id"], 7);
    // A tool that fails still gives a result, with isError set, and not a JSON-RPC error.
    EXPECT_EQ(reply["result"]["isError"], is_error) << reply.dump();
    // An empty `start` accepts any text, for rows where just success or failure matters.
    EXPECT_TRUE(reply["result"]["content"][0]["text"].get<std::string>().starts_with(start))
        << reply.dump();
  };
}

TEST_F(Hostile, McpAnswersEveryLineAndKeepsServing) {
  const auto fixed = [](std::string line) { return [line](const Hostile&) { return line; }; };
  site.route("/reopen", html(reopened_formatting(127'000)));
  site.route("/dense", html("<title>t</title>" + repeat("<p>x", 300'000)));
  const std::string refused =
      "is a local or private address, which this app only fetches when you enter it yourself.";
  // The largest double is about 1.8e308, so 1e400 cannot be held. The notification with that
  // number gets a reply although notifications normally have none: a line that does not parse
  // cannot be recognised as one.
  const McpRow rows[] = {
      {"a number beyond double range as id",
       fixed("{\"jsonrpc\":\"2.0\",\"id\":1e400,\"method\":\"ping\"}"), false, error_code(-32700)},
      {"a number beyond double range in a notification",
       fixed("{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"params\":{\"n\":1e400}}"), false,
       error_code(-32700)},
      {"invalid UTF-8 inside a string", fixed("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xc3\"}"),
       false, error_code(-32700)},
      {"an empty batch", fixed("[]"), false, error_code(-32600)},
      {"a number", fixed("42"), false, error_code(-32600)},
      {"a string", fixed("\"x\""), false, error_code(-32600)},
      {"null", fixed("null"), false, error_code(-32600)},
      {"a boolean id", fixed("{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"ping\"}"), false,
       error_code(-32600)},
      {"params that are not an object",
       fixed("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\",\"params\":[1]}"), false,
       [](const Json& reply) { EXPECT_EQ(reply["error"]["code"], -32602); }},
      {"a batch",
       fixed("[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\","
             "\"method\":\"notifications/initialized\"}]"),
       false,
       [](const Json& reply) {
         ASSERT_TRUE(reply.is_array());
         // Two entries, one reply: the notification in the batch gets none.
         ASSERT_EQ(reply.size(), 1u);
         EXPECT_EQ(reply[0]["result"], Json::object());
       }},
      {"formatting reopened in every paragraph",
       [](const Hostile& h) { return tool_call("analyze_page", h.site.url("/reopen")); }, true,
       tool_text(false, "")},
      {"markup whose parse needs more than its budget",
       [](const Hostile& h) { return tool_call("analyze_page", h.site.url("/dense")); }, true,
       tool_text(true, "")},
      {"an IPv4-compatible loopback literal",
       [](const Hostile& h) {
         // The message prints the address in its normal form: 127.0 becomes 7f00 and 0.1 becomes
         // 1.
         return tool_call("robots_check", fmt::format("http://[::127.0.0.1]:{}/", h.site.port()));
       },
       false, tool_text(true, "[::7f00:1] " + refused)},
      {"localhost written with its final dot",
       [](const Hostile& h) {
         // The final dot marks a complete DNS name. It is the same host, but a plain comparison
         // with "localhost" would miss it.
         return tool_call("robots_check", fmt::format("http://localhost.:{}/", h.site.port()));
       },
       false, tool_text(true, "localhost. " + refused)},
      {"an address in 0.0.0.0/8",
       [](const Hostile&) { return tool_call("robots_check", "http://0.1.2.3/"); }, false,
       tool_text(true, "0.1.2.3 " + refused)},
  };
  for (const McpRow& row : rows) {
    SCOPED_TRACE(row.name);
    // After the ping the input ends, which tells the server to stop. Both replies still have to
    // come out before it exits with 0.
    const Outcome outcome = run({"mcp"}, row.line(*this) + "\n" + kPing + "\n",
                                row.allow_private ? "TAVRO_MOX_ALLOW_PRIVATE=1" : "");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<Json> replies;
    std::istringstream lines(outcome.out);
    // Throws on a line that is not JSON, so stray text on standard output fails the test.
    for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line));
    ASSERT_EQ(replies.size(), 2u) << outcome.out << outcome.err;
    // The ping may overtake the reply to a tool call: replies are told apart by their ids.
    const Json pong = Json::parse("{\"id\":\"after\",\"jsonrpc\":\"2.0\",\"result\":{}}");
    if (replies[0] == pong) std::swap(replies[0], replies[1]);
    row.expect(replies[0]);
    EXPECT_EQ(replies[1], pong);
  }
}

// `tavro-mox mcp` on pipes, for a conversation in which the test waits for each reply.
class McpSession {
 public:
  McpSession(const std::string& dns_servers) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // If the child kept the write end of its own input, it would not see end of file when finish()
    // closes the test's end, and waitpid would block.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("TAVRO_MOX_ALLOW_PRIVATE=1");
    env_text.push_back("TAVRO_MOX_DNS_SERVERS=" + dns_servers);
    // Pointers are taken after the last push_back, since growing env_text could move the strings
    // they point into.
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = tavro_mox::testing::mox_exe();
    std::string mode = "mcp";
    char* argv[] = {exe.data(), mode.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, env.data()) != 0)
      throw std::runtime_error("the executable did not start");
    // With the child running, the test gives up the child's two ends. If it kept out[1], next()
    // would not see end of file when the process ends.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Covers a test that stops before finish(), which sets to_ and pid_ to -1 so that nothing is
  // done twice. Input is closed before waiting because its end is what lets the process exit.
  ~McpSession() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    // ASSERT_EQ needs a function that returns void, and on failure it leaves just this function,
    // not the test.
    ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next reply line; none when the process ends first (or after two minutes, so that a
  // server that hangs fails the test instead of holding up the suite).
  std::optional<Json> next() {
    // A read may bring part of a line or several lines. What follows the first line break stays in
    // buffered_ and is used before the pipe is read again.
    while (buffered_.find('\n') == std::string::npos) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 120'000) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t end = buffered_.find('\n');
    Json reply = Json::parse(buffered_.substr(0, end));
    buffered_.erase(0, end + 1);
    return reply;
  }

  // Closes standard input and waits for the exit status.
  int finish() {
    ::close(to_);
    // The number may soon belong to another file, which the destructor must not close.
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

TEST_F(Hostile, McpAnswersPingWhileASlowToolCallRuns) {
  std::promise<void> release;
  // The handler is stored as a copyable function, so it captures a shared_future and, below, a
  // shared_ptr to the promise; a plain future or promise cannot be copied.
  std::shared_future<void> released = release.get_future().share();
  auto arrived = std::make_shared<std::promise<void>>();
  std::future<void> call_arrived = arrived->get_future();
  site.route("/robots.txt", [released, arrived](const Seen&) {
    // A promise takes one value, so the test counts on a single request for /robots.txt.
    arrived->set_value();
    released.wait();  // the site holds the call until the test has its ping answered
    return Reply{.headers = {{"content-type", "text/plain"}}, .body = "User-agent: *\n"};
  });
  McpSession session(dns.servers());
  session.send(tool_call("robots_check", site.url("/x")));
  // Without this wait the ping could be answered before the tool call had begun, and the test
  // would show nothing.
  call_arrived.wait();
  session.send(kPing);
  const std::optional<Json> pong = session.next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(*pong, Json::parse("{\"id\":\"after\",\"jsonrpc\":\"2.0\",\"result\":{}}"));
  // Released only once the ping's reply is here, so the next line can be nothing but the tool's
  // answer.
  release.set_value();
  const std::optional<Json> answer = session.next();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["id"], 7);
  EXPECT_EQ((*answer)["result"]["isError"], false);
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace tavro_mox
