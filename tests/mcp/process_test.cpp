// The mcp mode as a real process: scripted lines on standard input, replies on standard output,
// the ready line on standard error.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mcp/messages.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "tavro_mox/version.hpp"
#include "tavro_test/temp_dir.hpp"

namespace tavro_mox::mcp {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class McpProcess : public ::testing::Test {
 protected:
  // Runs `tavro-mox mcp` with `input` on standard input; `redirect_out` is the shell redirection
  // of its standard output. Returns the exit status.
  int run(const std::string& input, const std::string& env = "",
          const std::string& redirect_out = "") {
    std::ofstream(dir / "in", std::ios::binary) << input;
    const std::string out =
        redirect_out.empty() ? "> '" + (dir / "out").string() + "'" : redirect_out;
    const std::string command = env + " '" + std::string(tavro_mox::testing::mox_exe())
                                + "' mcp < '" + (dir / "in").string() + "' " + out + " 2> '"
                                + (dir / "err").string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<Json> replies() const {
    std::vector<Json> out;
    std::istringstream lines(slurp(dir / "out"));
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
  }

  tavro_test::TempDir dir;
};

TEST_F(McpProcess, ServesUntilInputEnds) {
  testing::TestServer site;
  site.route("/robots.txt", testing::Reply{.headers = {{"content-type", "text/plain"}},
                                           .body = "User-agent: *\nDisallow: /\n"});
  const std::string call =
      Json{{"jsonrpc", "2.0"},
           {"id", 3},
           {"method", "tools/call"},
           {"params", {{"name", "robots_check"}, {"arguments", {{"url", site.url("/x")}}}}}}
          .dump();
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2025-06-18\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
      + call + "\n";

  ASSERT_EQ(run(input, "TAVRO_MOX_ALLOW_PRIVATE=1"), 0) << slurp(dir / "err");
  EXPECT_EQ(slurp(dir / "err"), "tavro-mox mcp " + std::string(kVersion) + " ready on stdio\n");
  const std::vector<Json> got = replies();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(got[1]["result"]["tools"][0]["name"], "analyze_page");
  EXPECT_EQ(got[1]["result"]["tools"][1]["name"], "robots_check");
  EXPECT_EQ(got[2]["id"], 3);
  EXPECT_EQ(got[2]["result"]["isError"], false);
  EXPECT_TRUE(got[2]["result"]["content"][0]["text"].get<std::string>().starts_with(
      "GPTBot is NOT allowed to fetch " + site.url("/x")));

  // Without the switch the same call is refused, and the run still ends with 0.
  ASSERT_EQ(run(call + "\n"), 0);
  EXPECT_EQ(replies().at(0)["result"]["isError"], true);
}

TEST_F(McpProcess, EndsQuietlyWhenTheReaderGoesAway) {
  // More replies than a pipe holds, to a reader that exits at once: the writes fail and the
  // run ends with 0 instead of being killed by SIGPIPE.
  std::string pings;
  for (int i = 0; i < 4000; ++i) pings += "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  const std::string rc = (dir / "rc").string();
  std::ofstream(dir / "in", std::ios::binary) << pings;
  const std::string command = "( '" + std::string(tavro_mox::testing::mox_exe()) + "' mcp < '"
                              + (dir / "in").string() + "' 2>/dev/null; echo $? > '" + rc
                              + "' ) | true";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(slurp(dir / "rc"), "0\n");

  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(slurp(dir / "out"), "");
  EXPECT_EQ(slurp(dir / "err"), "tavro-mox mcp " + std::string(kVersion) + " ready on stdio\n");
}

}  // namespace
}  // namespace tavro_mox::mcp
