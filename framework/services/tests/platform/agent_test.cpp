// The background agent's systemd units: the quoting of the program's path (checked by
// `systemd-analyze verify` on the written files), the texts of both units, and installing and
// removing with every systemctl call recorded instead of run.

#include "tavro/platform/agent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavro/platform/program.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro::platform::agent;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AgentUnits, TheProgramsPathIsOneExecWordWhateverItHolds) {
  struct Case {
    std::string path;
    std::string word;
  };
  const Case cases[] = {
      {"/usr/bin/tavro-mox", "\"/usr/bin/tavro-mox\""},
      {"/home/a b/Tavro Mox/tavro-mox", "\"/home/a b/Tavro Mox/tavro-mox\""},
      {"/opt/100%/x", "\"/opt/100%%/x\""},
      {"/opt/$HOME/x", "\"/opt/$HOME/x\""},  // the program's path is not expanded
      {"/opt/say \"hi\"\\x", "\"/opt/say \\\"hi\\\"\\\\x\""},
      {"/opt/line\nfeed\t", "\"/opt/line\\x0afeed\\x09\""},
      {"/opt/\xff", "\"/opt/\xef\xbf\xbd\""},
      {"/opt/it's", "\"/opt/it's\""},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_word(c.path, Word::program), c.word) << c.path;
  // An argument is: its "$" is doubled.
  EXPECT_EQ(exec_word("$HOME 5%", Word::argument), "\"$$HOME 5%%\"");
}

TEST(AgentUnits, TheServiceRunsTheProgramOnceAndTheTimerAtLoadThenEveryInterval) {
  const Definition d{.name = "com.example.tick",
                     .description = "Example pass",
                     .program = "/opt/ex ample/tavro-mox",
                     .args = {"tick"},
                     .interval = std::chrono::seconds(900),
                     .log = "/home/u/.local/state/Ex 100%/tick.log"};
  EXPECT_EQ(service_text(d),
            "[Unit]\nDescription=Example pass\n\n[Service]\nType=oneshot\n"
            "ExecStart=\"/opt/ex ample/tavro-mox\" \"tick\"\nNice=10\n"
            "StandardOutput=append:/home/u/.local/state/Ex 100%%/tick.log\n"
            "StandardError=append:/home/u/.local/state/Ex 100%%/tick.log\n");
  EXPECT_EQ(timer_text(d),
            "[Unit]\nDescription=Example pass\n\n[Timer]\nOnActiveSec=0\nOnUnitActiveSec=900\n"
            "Unit=com.example.tick.service\n\n[Install]\nWantedBy=timers.target\n");
  Definition journal = d;
  journal.log = "/tmp/line\nfeed.log";  // no unit file can name it: the output stays in the journal
  EXPECT_EQ(service_text(journal).find("Standard"), std::string::npos);
}

class RecordedAgents : public testing::Test {
 protected:
  tavro_test::TempDir dir;
  SystemdAgents agents{dir.path() / "units", [this](std::vector<std::string> argv) {
                         calls.push_back(argv);
                         return std::expected<void, std::string>{};
                       }};
  std::vector<std::vector<std::string>> calls;
};

TEST_F(RecordedAgents, SystemdAnalyzeAcceptsTheUnitsOfAnAwkwardPath) {
  // A real program at a path with blanks, a "%" and a "$" in it.
  const fs::path folder = dir.path() / "Tavro Mox 100% $HOME";
  fs::create_directories(folder);
  const fs::path program = folder / "tavro mox";
  fs::copy_file("/bin/true", program);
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
  auto verified =
      tavro::platform::run_program({"systemd-analyze", "verify", service.string(), timer.string()});
  if (!verified) GTEST_SKIP() << "systemd-analyze cannot be started: " << verified.error();
  if (!verified->success
      && verified->error.find("Failed to initialize manager") != std::string::npos) {
    GTEST_SKIP() << "systemd-analyze cannot run here: " << verified->error;
  }
  EXPECT_TRUE(verified->success) << verified->error << "\n" << read(service);

  // The same path written without systemd's quoting is refused: the check would notice.
  std::ofstream(service) << "[Service]\nType=oneshot\nExecStart=" << program.string() << " tick\n";
  auto unquoted = tavro::platform::run_program({"systemd-analyze", "verify", service.string()});
  ASSERT_TRUE(unquoted);
  EXPECT_FALSE(unquoted->success);
}

TEST_F(RecordedAgents, InstallingReplacesTheAgentAndRemovingUnloadsAndDeletesIt) {
  const Definition d{.name = "com.example.tick", .program = "/opt/x/tavro-mox", .args = {"tick"}};
  ASSERT_TRUE(agents.install(d));
  ASSERT_TRUE(agents.install(d));
  const std::vector<std::string> off{"disable", "--now", "com.example.tick.timer"};
  const std::vector<std::string> reload{"daemon-reload"};
  const std::vector<std::string> on{"enable", "--now", "com.example.tick.timer"};
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{off, reload, on, off, reload, on}));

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
  auto literal = tavro::platform::run_program({"true", "; rm -rf /nothing"});
  ASSERT_TRUE(literal);
  EXPECT_TRUE(literal->success);
  auto missing = tavro::platform::run_program({"tavro-no-such-program-anywhere"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
