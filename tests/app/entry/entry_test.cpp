// The executable as a real process: its run-mode words and the page check against a loopback
// server, with exit status, standard output and standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "cli/usage.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "tavro_mox/version.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

using tavro_mox::testing::closed_port;
using tavro_mox::testing::Reply;
using tavro_mox::testing::TestServer;

// What one launch left behind. `status` holds the exit code; it stays -1 when the pipes could not
// be made and is set to -1 when a signal ended the process, so neither case can pass for a status
// that a test expects.
struct ExeRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the executable with exactly these arguments (no shell) and collects both streams.
// Every launch runs in a private home: the window mode's start-up writes its data folder and
// database there, never into the user's, and no display is named, so a window cannot open. The
// home lives as long as the suite's process and is removed with everything in it at its end.
void use_private_home() {
  // Function-local statics are built on the first call, in this order, so the folder exists before
  // its path goes into the environment. Later calls change nothing.
  static const tavro_test::TempDir home;
  // The variables are set in the test process itself; each child inherits them through `execv`.
  static const bool done = [] {
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      ::setenv(variable, home.path().c_str(), 1);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
  }();
  (void)done;
}

// Starts the child with one pipe for each stream, drains both until they end, and only then
// collects the exit status. Blocks until the child has closed its output, as there is no time
// limit.
ExeRun run_exe(const std::vector<std::string>& args) {
  use_private_home();
  std::vector<char*> argv;
  std::string exe = tavro_mox::testing::mox_exe();
  argv.push_back(exe.data());
  // `execv` wants pointers to writable characters, so the arguments are copied. All copies exist
  // before a pointer is taken: a vector that grew afterwards could move short strings and leave
  // `argv` dangling.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the started program. The copies that `dup2`
  // makes do not carry the flag, so descriptors 1 and 2 survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // An empty standard input: a mode that reads it gets end of file at once instead of waiting on
    // the terminal of whoever runs the suite.
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    execv(argv[0], argv.data());
    // Reached only when `execv` failed. `_exit` skips the exit handlers and buffered output that
    // the fork copied from the test process; the caller sees status 127.
    _exit(127);
  }
  // The parent must give up its write ends: while one is open, `read` never reports end of file
  // and the loop below would wait forever.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ExeRun run;
  // Both pipes are watched together. Reading one to its end first could deadlock, with the child
  // blocked on the other pipe once that is full.
  std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  std::array<std::string*, 2> into{&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0 && poll(fds.data(), fds.size(), -1) > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // `poll` skips negative descriptors, which is how a finished stream drops out. A hang-up is
      // reported even though only POLLIN was asked for, so the end of a stream also gets past this
      // test and reaches `read`.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::array<char, 4096> buf{};
      const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        into[i]->append(buf.data(), static_cast<std::size_t>(n));
      } else {
        // Zero means the child closed the stream; an error is treated the same way, so the count
        // still falls to 0 and the loop ends.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  // Waiting comes after the draining: a child with more output than a pipe holds could not exit
  // before someone read it.
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

const std::string kUsage(tavro_mox::cli::kCheckUsage);

TEST(Entry, VersionAndHelp) {
  // The first word decides, and whatever follows is ignored. Its vector type is spelled out
  // because nested braces alone give the compiler nothing to deduce the list's type from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-V"},
                                               {"--version"},
                                               {"-V", "--help", "extra"},
                                               {"--version", "check"}}) {
    SCOPED_TRACE(args.back());
    const ExeRun r = run_exe(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tavro-mox " + std::string(tavro_mox::kVersion) + "\n");
  }
  const ExeRun help = run_exe({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage
                          + "\n"
                            "tavro-mox mcp    Run as an MCP server on stdio (read-only tools)\n"
                            "tavro-mox tick   Run due monitors and scheduled probes once (the "
                            "background agent's job)\n");
  // The comparison above follows any change to the usage text, since it is built from it. This one
  // pins the literal last words of the usage and the blank line after them.
  EXPECT_TRUE(help.out.find("2 = could not run.\n\ntavro-mox mcp") != std::string::npos);
  EXPECT_EQ(run_exe({"-h", "check"}).out, help.out);
}

// Any other first word is the window: without a display it says so and ends with status 1,
// after the database work of its start-up.
TEST(Entry, TheWindowWithoutADisplaySaysSoThroughTheFramework) {
  // The run-mode words are case-sensitive: "CHECK" is not `check`, so it ends in the same window
  // error as no argument at all.
  const std::string no_window = "Error: Io(\"failed to build window: no display to open it on\")\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"CHECK", "http://127.0.0.1:1/"}}) {
    const ExeRun r = run_exe(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, no_window);
  }
  // With the dashes this is not the `mcp` mode, and it fails with a message of its own.
  const ExeRun mcp = run_exe({"--mcp"});
  EXPECT_EQ(mcp.status, 1);
  EXPECT_EQ(mcp.err,
            "Error: Io(\"no MCP tools: call `App::mcp(Mcp::new().allow_abilities([..]))`\")\n");
  // The window's start-up made the database, so the background pass runs, with nothing due.
  const ExeRun tick = run_exe({"tick"});
  EXPECT_EQ(tick.status, 0);
  EXPECT_TRUE(tick.err.starts_with("tavro-mox tick: 0 monitor alert(s), 0 citation alert(s), at "))
      << tick.err;
}

TEST(Entry, TheFrameworksInspectionOutputsDescribeTheApp) {
  const tavro_test::TempDir dir;
  const std::string bundle = (dir / "bundle.json").string();
  const std::string check = (dir / "check.json").string();
  // Set in this process so that the child inherits it, and cleared after the launch, or later
  // launches would inherit it too. Status 0 without a display shows that the run ends before a
  // window is needed.
  ASSERT_EQ(::setenv("TAVRO_BUNDLE_INSPECT", bundle.c_str(), 1), 0);
  EXPECT_EQ(run_exe({}).status, 0);
  ::unsetenv("TAVRO_BUNDLE_INSPECT");
  ASSERT_EQ(::setenv("TAVRO_CHECK", check.c_str(), 1), 0);
  EXPECT_EQ(run_exe({}).status, 0);
  ::unsetenv("TAVRO_CHECK");

  std::ifstream bundle_in(bundle);
  // The default-constructed second iterator marks the end of the stream. A file that was never
  // written reads as an empty string and fails the comparison.
  const std::string bundle_text((std::istreambuf_iterator<char>(bundle_in)), {});
  EXPECT_EQ(bundle_text,
            R"({"app_id":"tavro-mox","microphone":null,"opens":[],"stay_in_tray":false})");
  std::ifstream check_in(check);
  const auto report = nlohmann::json::parse(check_in);
  EXPECT_EQ(report["app"], "Tavro Mox");
  EXPECT_EQ(report["problems"], nlohmann::json::array());
  std::vector<std::string> commands;
  for (const auto& c : report["commands"]) commands.push_back(c["name"]);
  // Every command of the application's table, in the report's order (by name).
  std::vector<std::string> table;
  for (const auto& command : tavro_mox::app::command_table()) table.emplace_back(command->name());
  // Only the expected names are sorted. The report's list stays as it came, so the comparison
  // checks its order as well as missing or doubled names.
  std::sort(table.begin(), table.end());
  EXPECT_EQ(commands, table);
  EXPECT_TRUE(report["bindings"].contains("ts")) << report["bindings"].dump();
}

TEST(Entry, CodegenOutWritesTheBindingsModuleAndSaysSo) {
  const tavro_test::TempDir dir;
  const std::string out = (dir / "bindings.ts").string();
  ASSERT_EQ(::setenv("TAVRO_CODEGEN_OUT", out.c_str(), 1), 0);
  const ExeRun r = run_exe({});
  ::unsetenv("TAVRO_CODEGEN_OUT");
  std::ifstream in(out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(r.status, 0);
  // The size in the message must equal the bytes really in the file, which is read after the child
  // has ended.
  EXPECT_EQ(r.err, "codegen: wrote " + out + " (" + std::to_string(text.size()) + " bytes)\n");
  // The module the commands suite keeps as its golden file: the interface's own copy.
  std::ifstream golden_in("../../../ui/src/lib/bindings.ts", std::ios::binary);
  const std::string golden((std::istreambuf_iterator<char>(golden_in)), {});
  // The path is relative to the working directory. If the file is not found, `golden` is empty,
  // and without this check an equally empty output would count as a match.
  EXPECT_FALSE(golden.empty());
  EXPECT_EQ(text, golden);
}

TEST(Entry, ArgumentsThatAreNotUtf8AreRefused) {
  // The byte 0xff occurs nowhere in valid UTF-8. Arguments are counted from 1 after the program
  // name: `check` is 1, the address is 2.
  const ExeRun r = run_exe({"check", "http://127.0.0.1:1/\xff"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tavro-mox: argument 2 is not valid UTF-8 text.\n");
}

TEST(EntryCheck, BadCommandLineGivesMessageAndUsage) {
  const ExeRun r = run_exe({"check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Usage after a mistake goes to standard error, whereas `--help` prints it on standard output.
  EXPECT_EQ(r.err, "error: a URL is required\n\n" + kUsage + "\n");
}

const char* const kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>Running shoes for wet trails: a buyer's guide</title>
<meta name="description" content="How to choose running shoes for wet and muddy trails: grip, drainage, fit and the three questions to ask before you buy a pair.">
<meta name="viewport" content="width=device-width, initial-scale=1">
</head><body><main>
<h1>Running shoes for wet trails</h1>
<p>Wet trails need shoes with deep lugs, a drainage mesh and a snug heel. This guide explains
what each feature does and how to test it in the shop before you spend money on a pair.</p>
<h2>What grip do wet trails need?</h2>
<p>Lugs of four to six millimetres hold on mud and wet grass; shallower lugs clog quickly and
slide on roots. A softer rubber compound grips wet rock better but wears faster on roads.</p>
<p><a href="/fit">How to check the fit</a></p>
</main></body></html>)";

// GoogleTest makes a new fixture object for each test, so every test has its own server, and
// `SetUp` adds the routes before the test body asks for an address.
class EntryCheckServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("/",
                  Reply{.headers = {{"content-type", "text/html; charset=utf-8"}}, .body = kPage});
    // The target of the link in `kPage`, so that the link leads to a page that exists.
    server_.route("/fit", Reply{.headers = {{"content-type", "text/html"}}, .body = "<p>fit"});
    server_.route("/robots.txt", Reply{.headers = {{"content-type", "text/plain"}},
                                       .body = "User-agent: *\nAllow: /\n"});
  }

  TestServer server_;
};

TEST_F(EntryCheckServer, TextModeBudgetsMetAndMissed) {
  const std::string url = server_.url("/");
  // A budget of 0 is met by whatever score the page gets, so the test checks exit status and
  // layout without depending on the scoring rules.
  const ExeRun met = run_exe({"check", url, "--budget", "0", "--budget-meta", "0"});
  EXPECT_EQ(met.status, 0) << met.err;
  EXPECT_EQ(met.err, "");
  EXPECT_TRUE(met.out.starts_with(url + "\n  score ")) << met.out;
  EXPECT_NE(met.out.find(" ms\n  meta           "), std::string::npos) << met.out;
  EXPECT_NE(met.out.find("  budget overall        "), std::string::npos) << met.out;
  EXPECT_TRUE(met.out.ends_with(" (need 0) OK\n")) << met.out;

  // This mode never measures performance, so its budget is always missed.
  const ExeRun missed = run_exe({"check", url, "--budget-performance", "0", "-k", "shoes"});
  // A missed budget ends with 1, distinct from the 2 of a check that could not run.
  EXPECT_EQ(missed.status, 1) << missed.err;
  EXPECT_TRUE(missed.out.ends_with("  budget performance    not measured (need 0) MISSED\n"))
      << missed.out;
}

TEST_F(EntryCheckServer, JsonMode) {
  const std::string url = server_.url("/");
  const ExeRun r = run_exe({"check", "--json", url, "--budget-geo", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An assertion, not an expectation: parsing output that is not JSON would throw and hide what
  // was printed.
  ASSERT_TRUE(r.out.ends_with("}\n"));
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["url"], url);
  EXPECT_EQ(out["status_code"], 200);
  EXPECT_EQ(out["error"], "");
  // Stays null if no category is called "geo", which the assertion after the loop catches.
  nlohmann::json geo_score;
  for (const auto& category : out["categories"]) {
    if (category["category"] == "geo") geo_score = category["score"];
  }
  ASSERT_TRUE(geo_score.is_number()) << r.out;
  nlohmann::json budgets = nlohmann::json::array();
  // The expected score is taken from the report itself, so the two sections must agree: a geo
  // score of 71 has to come back as actual 71, budget 0, met true.
  budgets.push_back({{"actual", geo_score}, {"budget", 0}, {"met", true}, {"what", "geo"}});
  EXPECT_EQ(out["budgets"], budgets);
  std::vector<std::string> keys;
  // The library keeps object keys sorted, so the list below is alphabetical whatever the printed
  // order. An added or removed key fails the test.
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"budgets", "categories", "error", "fail",
                                            "failing_checks", "grade", "locale", "pass", "passages",
                                            "reader", "score", "status_code", "url", "warn"}));
  EXPECT_EQ(out["reader"]["source"], "main");
  EXPECT_LE(out["passages"].size(), 3U);
}

TEST(EntryCheck, UnreachableHostCannotRun) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const ExeRun text = run_exe({"check", url, "--budget", "0"});
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_TRUE(text.err.starts_with("error: ")) << text.err;
  // "error: \n" is 8 characters long; anything longer has some reason between the prefix and the
  // line end.
  EXPECT_GT(text.err.size(), std::string("error: \n").size());

  const ExeRun json = run_exe({"check", url, "--json", "--budget", "0"});
  EXPECT_EQ(json.status, 2);
  // With `--json` the failure moves from standard error into the `error` field, while the exit
  // status stays 2.
  EXPECT_EQ(json.err, "");
  const auto out = nlohmann::json::parse(json.out);
  EXPECT_FALSE(out["error"].get<std::string>().empty());
  // A budget was given, yet none is listed: without a fetched page there is no score to hold
  // against it.
  EXPECT_EQ(out["budgets"], nlohmann::json::array());
  EXPECT_EQ(out["url"], url);
}

}  // namespace
