// The executable's run-mode words, run as a real process.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Starts the built executable through the shell and checks its exit status and standard output,
// the two things a calling script sees. Both tests go through run_exe, which discards standard
// error, so error text is not checked here.
struct ExeRun {
  int status;
  std::string out;
};

ExeRun run_exe(const std::string& args) {
  const std::string command = std::string(TAVRO_MOX_EXE) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf{};
  // Reads until end of file before pclose, so a long help text cannot block the child on a full
  // pipe.
  while (const size_t n = fread(buf.data(), 1, buf.size(), pipe)) {
    out.append(buf.data(), n);
  }
  const int status = pclose(pipe);
  // A process ended by a signal gives -1, which no exit code can equal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Entry, VersionAndHelp) {
  // In the last case the first word decides and the rest is ignored.
  for (const char* flag : {"-V", "--version", "-V --help extra"}) {
    SCOPED_TRACE(flag);
    const ExeRun r = run_exe(flag);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tavro-mox 0.9.9\n");
  }
  const ExeRun help = run_exe("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("tavro-mox check <url> [options]\n\n"));
  EXPECT_NE(help.out.find("Exit codes: 0 = budgets met, 1 = budget missed, 2 = could not run.\n"
                          "\ntavro-mox mcp    Run as an MCP server on stdio (read-only tools)\n"
                          "tavro-mox tick   Run due monitors and scheduled probes once (the "
                          "background agent's job)\n"),
            std::string::npos);
  EXPECT_TRUE(help.out.ends_with("job)\n"));
  EXPECT_EQ(run_exe("-h").out, help.out);
}

TEST(Entry, ModesNotInThisBuildExitTwoWithoutPretending) {
  for (const char* args : {"", "CHECK", "check https://example.com", "mcp", "tick"}) {
    SCOPED_TRACE(args);
    const ExeRun r = run_exe(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
