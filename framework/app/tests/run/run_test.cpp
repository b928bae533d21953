// App::run as a real process: which mode each environment chooses, in the fixed order, with the
// outputs, the messages and the exit status main reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tavro_test/files.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro::test::read_text;
using tavro_test::Child;
using tavro_test::EnvChanges;

// Starts this test executable again as a child process and checks what it leaves behind: the exit
// status, both output streams and the files it wrote. run() lays a case's variables over the
// defaults from clean(), so the parent's environment can't choose a mode, and waits for the child
// before collecting its output. RunModes provides a temporary directory whose paths reach the
// child through those variables. Where a case sets two modes, the result of one and the absence of
// the other show which comes first.
struct Finished {
  int status;
  std::string out;
  std::string err;
};

// Every variable App::run reads, unset unless the case sets it.
EnvChanges clean(EnvChanges changes) {
  EnvChanges env{{"TAVRO_BUNDLE_INSPECT", std::nullopt},
                 {"TAVRO_CHECK", std::nullopt},
                 {"TAVRO_MCP", std::nullopt},
                 {"TAVRO_CODEGEN_OUT", std::nullopt},
                 {"TAVRO_MCP_INSPECT", std::nullopt},
                 {"TAVRO_ASSISTANT_INSPECT", std::nullopt},
                 {"TAVRO_MIGRATE", std::nullopt},
                 {"TAVRO_SEED", std::nullopt},
                 {"DATABASE_URL", std::nullopt},
                 {"TAVRO_LOG", "off"}};
  // The case wins over the default, and a name not listed above is added.
  for (auto& [name, value] : changes) env[name] = value;
  return env;
}

// main passes only the variant to run_child, so App::run has to find `args` in the process's own
// arguments.
Finished run(EnvChanges env, std::string variant = "plain", std::vector<std::string> args = {}) {
  std::vector<std::string> argv{tavro_test::self_exe(), "--child", "run", std::move(variant)};
  for (auto& a : args) argv.push_back(std::move(a));
  Child child(argv, clean(std::move(env)));
  const int status = child.wait();
  return {status, child.out(), child.err()};
}

class RunModes : public ::testing::Test {
 protected:
  tavro_test::TempDir dir;
  // Only builds the path; a file that exists there later was written by the child or the test.
  std::string file(const char* name) const { return (dir.path() / name).string(); }
};

TEST_F(RunModes, WithNothingSetTheWindowStepRuns) {
  const Finished r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "window step for Runner\n");
}

TEST_F(RunModes, TheConfigurationReportWinsOverTheBindings) {
  const Finished r =
      run({{"TAVRO_CHECK", file("check.json")}, {"TAVRO_CODEGEN_OUT", file("api.ts")}});
  EXPECT_EQ(r.status, 0);
  // The bindings step would have reported its file here, so the empty stream also shows it didn't
  // run.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(nlohmann::json::parse(read_text(file("check.json")))["app"], "Runner");
  EXPECT_FALSE(fs::exists(file("api.ts")));
}

// An empty value counts as set: the run fails on it instead of moving on to the configuration
// check, which would have written check.json.
TEST_F(RunModes, AnEmptyBundlePathFailsWithTheSystemsMessage) {
  const Finished r = run({{"TAVRO_BUNDLE_INSPECT", ""}, {"TAVRO_CHECK", file("check.json")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Io(\"No such file or directory\")\n");
  EXPECT_FALSE(fs::exists(file("check.json")));
}

TEST_F(RunModes, TheBundleDescriptionIsWrittenEvenWhenMisconfigured) {
  const Finished r = run({{"TAVRO_BUNDLE_INSPECT", file("bundle.json")}}, "misconfigured");
  EXPECT_EQ(r.status, 0);
  // The extension appears as given, dot included, because the description is written without
  // refusing the bad configuration.
  EXPECT_EQ(read_text(file("bundle.json")),
            R"({"app_id":"runner","microphone":null,"opens":[".kver"],"stay_in_tray":false})");
}

TEST_F(RunModes, AMisconfiguredAppStartsNothing) {
  const std::string problems =
      "Error: the app's configuration has a problem: App::opens: \".kver\" isn't an extension: "
      "letters, digits, `-` or `_`, without the dot (\"kver\", not \".kver\")\n";
  // Without arguments the window step would run, with --mcp the MCP step; both are refused with
  // the same message before either prints.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--mcp"}}) {
    const Finished r = run({}, "misconfigured", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, problems);
  }
  // The check succeeds on a bad configuration, since listing the problem is its result.
  const Finished report = run({{"TAVRO_CHECK", file("check.json")}}, "misconfigured");
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(nlohmann::json::parse(read_text(file("check.json")))["problems"].size(), 1u);
}

TEST_F(RunModes, TheMcpModeByArgumentOrExactVariable) {
  // The flag is found behind another argument, not only in first place.
  EXPECT_EQ(run({}, "plain", {"--verbose", "--mcp"}).out, "mcp step for Runner\n");
  EXPECT_EQ(run({{"TAVRO_MCP", "stdio"}}).out, "mcp step for Runner\n");
  // The value is compared exactly: other case or a trailing space falls through to the window.
  EXPECT_EQ(run({{"TAVRO_MCP", "STDIO"}}).out, "window step for Runner\n");
  EXPECT_EQ(run({{"TAVRO_MCP", "stdio "}}).out, "window step for Runner\n");
  // The MCP mode comes before the bindings.
  EXPECT_EQ(run({{"TAVRO_MCP", "stdio"}, {"TAVRO_CODEGEN_OUT", file("api.ts")}}).out,
            "mcp step for Runner\n");
}

TEST_F(RunModes, TheBindingsAreWrittenAndTheirSizeReported) {
  const Finished r = run({{"TAVRO_CODEGEN_OUT", file("api.ts")}});
  EXPECT_EQ(r.status, 0);
  const std::string ts = read_text(file("api.ts"));
  EXPECT_EQ(ts, "export const ping = cmd;\n");
  // The size counts the final newline: 25 bytes for this one line.
  EXPECT_EQ(r.err,
            "codegen: wrote " + file("api.ts") + " (" + std::to_string(ts.size()) + " bytes)\n");
}

TEST_F(RunModes, TheToolLists) {
  const Finished mcp = run({{"TAVRO_MCP_INSPECT", file("tools.json")}});
  EXPECT_EQ(mcp.status, 0);
  EXPECT_EQ(read_text(file("tools.json")), "[]");  // no grant: no tools
  const Finished assistant = run({{"TAVRO_ASSISTANT_INSPECT", file("assistant.json")}});
  EXPECT_EQ(assistant.status, 0);
  EXPECT_EQ(read_text(file("assistant.json")), "null");
}

TEST_F(RunModes, TheDatabaseCommandLineAndWhatCountsAsSetForIt) {
  // Seeding alone is enough to enter the database command line, which fails because clean() unsets
  // DATABASE_URL.
  const Finished seed = run({{"TAVRO_SEED", "yes"}});
  EXPECT_EQ(seed.status, 1);
  EXPECT_EQ(seed.err, "Error: Io(\"no database configured (App::database or DATABASE_URL)\")\n");
  const Finished empty = run({{"TAVRO_MIGRATE", ""}});
  EXPECT_EQ(empty.err, seed.err);  // an empty value is set, and migrates
  // The literal is split because a hex escape takes every hex digit after it, and the "a" of
  // "atus" is one. A value that isn't UTF-8 counts as not set, so the window step runs.
  const Finished not_utf8 = run({{"TAVRO_MIGRATE",
                                  "st\xff"
                                  "atus"}});
  EXPECT_EQ(not_utf8.status, 0);
  EXPECT_EQ(not_utf8.out, "window step for Runner\n");
}

}  // namespace
