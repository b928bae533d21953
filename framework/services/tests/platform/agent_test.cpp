// The background agent's systemd units: the quoting of the program's path (checked by
// `systemd-analyze verify` on the written files), the texts of both units, and installing and
// removing with every systemctl call recorded instead of run.

#include "tavro/platform/agent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavro/platform/program.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro::platform::agent;

using Said = std::expected<std::string, std::string>;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AgentUnits, TheProgramsPathIsOneExecWordOrARefusal) {
  struct Case {
    std::string path;
    std::string word;
  };
  const Case cases[] = {
      {"/usr/bin/tavro-mox", "\"/usr/bin/tavro-mox\""},
      {"/home/a b/Tavro Mox/tavro-mox", "\"/home/a b/Tavro Mox/tavro-mox\""},
      {"/opt/100%/x", "\"/opt/100%%/x\""},
      {"/opt/$HOME/x", "\"/opt/$HOME/x\""},  // the program's path is not expanded
      {"/opt/\xff/caf\xc3\xa9", "\"/opt/\\xff/caf\xc3\xa9\""},  // the bytes as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exec_word(c.path, Word::program), Said(c.word)) << c.path;
  }
  // What systemd runs no program from, however it is written, is a sentence for the user.
  for (const std::string& path :
       std::vector<std::string>{"/opt/say \"hi\"/x", "/opt/back\\slash/x", "/opt/it's/x",
                                "/opt/line\nfeed/x", "/opt/tab\t/x", std::string("/opt/\x7f/x")}) {
    const auto word = exec_word(path, Word::program);
    ASSERT_FALSE(word) << path;
    EXPECT_TRUE(word.error().starts_with("The background runner cannot start ")) << word.error();
    EXPECT_NE(word.error().find("systemd does not run a program whose path holds a quote, a "
                                "backslash or a control character"),
              std::string::npos);
  }
  // An argument can hold anything: quotes and backslashes escaped, "$" and "%" doubled, control
  // characters and bytes that are not UTF-8 as C escapes.
  EXPECT_EQ(exec_word("$HOME 5% \"it's\" \\ \n\xff", Word::argument),
            Said("\"$$HOME 5%% \\\"it's\\\" \\\\ \\x0a\\xff\""));
}

TEST(AgentUnits, TheServiceRunsTheProgramOnceAndTheTimerAtLoadThenEveryInterval) {
  const Definition d{.name = "com.example.tick",
                     .description = "Example pass",
                     .program = "/opt/ex ample/tavro-mox",
                     .args = {"tick"},
                     .interval = std::chrono::seconds(900),
                     .log = "/home/u/.local/state/Ex 100%/tick.log"};
  EXPECT_EQ(service_text(d).value(),
            "[Unit]\nDescription=Example pass\n\n[Service]\nType=oneshot\n"
            "ExecStart=\"/opt/ex ample/tavro-mox\" \"tick\"\nNice=10\n"
            "StandardOutput=append:/home/u/.local/state/Ex 100%%/tick.log\n"
            "StandardError=append:/home/u/.local/state/Ex 100%%/tick.log\n");
  EXPECT_EQ(timer_text(d),
            "[Unit]\nDescription=Example pass\n\n[Timer]\nOnActiveSec=0\nOnUnitActiveSec=900\n"
            "Unit=com.example.tick.service\n\n[Install]\nWantedBy=timers.target\n");
  Definition journal = d;
  journal.log.clear();  // no log: the output stays in the journal
  EXPECT_EQ(service_text(journal).value().find("Standard"), std::string::npos);
  // A log path no unit can name (systemd takes it as it stands) is a sentence, not a unit that
  // writes elsewhere.
  for (const char* log : {"/tmp/line\nfeed.log", "/tmp/\xff/tick.log"}) {
    Definition bad = d;
    bad.log = log;
    const auto text = service_text(bad);
    ASSERT_FALSE(text) << log;
    EXPECT_TRUE(text.error().starts_with("The background runner cannot write its log to "))
        << text.error();
  }
}

// systemctl recorded instead of run: it answers as a service manager that took the units, or
// with the states `states` gives for "show" and "is-enabled".
class RecordedAgents : public testing::Test {
 protected:
  tavro_test::TempDir dir;
  std::map<std::string, std::string> states;  // "show <unit>" / "is-enabled <unit>" -> answer
  SystemdAgents agents{
      dir.path() / "units",
      [this](std::vector<std::string> argv) -> std::expected<std::string, std::string> {
        calls.push_back(argv);
        if (argv.front() == "show" || argv.front() == "is-enabled") {
          const std::string key = argv.front() + " " + argv.back();
          if (auto at = states.find(key); at != states.end()) return at->second;
          return argv.front() == "show" ? "loaded\n" : "enabled\n";
        }
        return std::string();
      }};
  std::vector<std::vector<std::string>> calls;
};

// systemd-analyze on the written units; none when it cannot run here.
std::optional<tavro::platform::ProgramEnd> verify(const std::vector<fs::path>& units) {
  std::vector<std::string> argv{"systemd-analyze", "verify"};
  for (const fs::path& unit : units) argv.push_back(unit.string());
  auto verified = tavro::platform::run_program(argv);
  if (!verified) return std::nullopt;
  if (!verified->success
      && verified->error.find("Failed to initialize manager") != std::string::npos) {
    return std::nullopt;
  }
  return std::move(*verified);
}

TEST_F(RecordedAgents, SystemdAnalyzeAcceptsTheUnitsOfAnAwkwardPath) {
  // Real programs at paths with blanks, "%", "$", letters outside ASCII and bytes that are not
  // UTF-8: each unit names the file that exists, which systemd-analyze checks.
  for (const std::string& folder_name :
       std::vector<std::string>{"Tavro Mox 100% $HOME", "caf\xc3\xa9 \xff\xfe bytes"}) {
    SCOPED_TRACE(folder_name);
    const fs::path folder = dir.path() / folder_name;
    fs::create_directories(folder);
    const fs::path program = folder / "tavro mox";
    fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
    const Definition d{.name = "com.example.tick",
                       .description = "Example pass, 100% in the background",
                       .program = program,
                       .args = {"tick", "$HOME"},
                       .interval = std::chrono::seconds(900),
                       .log = dir.path() / "state" / "Ex 100%" / "tick.log"};
    ASSERT_TRUE(agents.install(d));
    EXPECT_TRUE(agents.installed_for(d.name, program));
    EXPECT_FALSE(agents.installed_for(d.name, folder / "tavro"));
    EXPECT_TRUE(fs::is_directory(d.log.parent_path()));

    const fs::path service = agents.definition_path(d.name);
    const fs::path timer = dir.path() / "units" / "com.example.tick.timer";
    const auto verified = verify({service, timer});
    if (!verified) GTEST_SKIP() << "systemd-analyze cannot run here";
    EXPECT_TRUE(verified->success) << verified->error << "\n" << read(service);
    // The same unit naming the program by another path is refused: the check would notice.
    std::string text = read(service);
    text.replace(text.find("tavro mox"), 9, "tavro-max");
    std::ofstream(service, std::ios::binary | std::ios::trunc) << text;
    const auto elsewhere = verify({service});
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->success) << text;
    // And so is the path written without systemd's quoting.
    std::ofstream(service, std::ios::binary | std::ios::trunc)
        << "[Service]\nType=oneshot\nExecStart=" << program.string() << " tick\n";
    const auto unquoted = verify({service});
    ASSERT_TRUE(unquoted);
    EXPECT_FALSE(unquoted->success);
  }
}

// A program's path systemd runs nothing from is refused with a sentence, and nothing is written
// or loaded: the setting shows the problem, not an installed runner.
TEST_F(RecordedAgents, APathNoUnitCanStartIsRefusedAndNothingIsInstalled) {
  for (const char* folder_name : {"it's", "say \"hi\"", "back\\slash", "line\nfeed"}) {
    SCOPED_TRACE(folder_name);
    const fs::path program = dir.path() / folder_name / "tavro-mox";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
    const auto installed =
        agents.install({.name = "com.example.tick", .program = program, .args = {"tick"}});
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("The background runner cannot start "))
        << installed.error();
    EXPECT_FALSE(fs::exists(agents.definition_path("com.example.tick")));
    EXPECT_FALSE(agents.installed_for("com.example.tick", program));
    EXPECT_TRUE(calls.empty());
  }
}

// The service manager did not take the units (it could not read one, or did not enable the
// timer): the install fails with what systemd said, and the units are removed again, so the
// status does not read installed.
TEST_F(RecordedAgents, UnitsTheServiceManagerDidNotTakeAreNotInstalled) {
  const Definition d{.name = "com.example.tick", .program = "/opt/x/tavro-mox", .args = {"tick"}};
  struct Case {
    std::string key;
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {"show com.example.tick.service", "bad-setting\n",
       "systemd did not take the background runner (com.example.tick.service: bad-setting), so "
       "it is not installed."},
      {"show com.example.tick.timer", "not-found\n",
       "systemd did not take the background runner (com.example.tick.timer: not-found), so it "
       "is not installed."},
      {"is-enabled com.example.tick.timer", "linked\n",
       "systemd did not take the background runner (com.example.tick.timer: linked), so it is "
       "not installed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    states = {{c.key, c.answer}};
    calls.clear();
    const auto installed = agents.install(d);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_FALSE(fs::exists(agents.definition_path(d.name)));
    EXPECT_FALSE(agents.installed_for(d.name, d.program));
    EXPECT_EQ(calls.back(), std::vector<std::string>{"daemon-reload"});
  }
}

TEST_F(RecordedAgents, InstallingReplacesTheAgentAndRemovingUnloadsAndDeletesIt) {
  const Definition d{.name = "com.example.tick", .program = "/opt/x/tavro-mox", .args = {"tick"}};
  ASSERT_TRUE(agents.install(d));
  ASSERT_TRUE(agents.install(d));
  const std::vector<std::string> off{"disable", "--now", "com.example.tick.timer"};
  const std::vector<std::string> reload{"daemon-reload"};
  const std::vector<std::string> on{"enable", "--now", "com.example.tick.timer"};
  // Each install reads back what the service manager made of it.
  const std::vector<std::vector<std::string>> read_back{
      {"show", "--property=LoadState", "--value", "com.example.tick.service"},
      {"show", "--property=LoadState", "--value", "com.example.tick.timer"},
      {"is-enabled", "com.example.tick.timer"}};
  std::vector<std::vector<std::string>> once{off, reload, on};
  once.insert(once.end(), read_back.begin(), read_back.end());
  std::vector<std::vector<std::string>> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(calls, twice);

  calls.clear();
  ASSERT_TRUE(agents.remove(d.name));
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{off, reload}));
  EXPECT_FALSE(fs::exists(agents.definition_path(d.name)));
  EXPECT_FALSE(fs::exists(dir.path() / "units" / "com.example.tick.timer"));
  EXPECT_FALSE(agents.installed_for(d.name, d.program));
  EXPECT_TRUE(agents.remove(d.name));  // nothing left: no error
}

TEST_F(RecordedAgents, AFolderThatCannotBeMadeIsTheInstallsError) {
  std::ofstream(dir.path() / "units") << "a file where the folder goes";
  const auto installed =
      agents.install({.name = "com.example.tick", .program = "/opt/x", .args = {"tick"}});
  ASSERT_FALSE(installed);
  EXPECT_TRUE(
      installed.error().starts_with("could not create " + (dir.path() / "units").string() + ": "))
      << installed.error();
  EXPECT_TRUE(calls.empty());
}

TEST(Programs, RunWithoutAShellAndTellTheirStandardError) {
  auto said = tavro::platform::run_program({"sh", "-c", "echo out; echo 'it failed' >&2; exit 3"});
  ASSERT_TRUE(said);
  EXPECT_FALSE(said->success);
  EXPECT_EQ(said->error, "it failed\n");
  EXPECT_EQ(said->output, "out\n");
  auto literal = tavro::platform::run_program({"true", "; rm -rf /nothing"});
  ASSERT_TRUE(literal);
  EXPECT_TRUE(literal->success);
  auto missing = tavro::platform::run_program({"tavro-no-such-program-anywhere"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
