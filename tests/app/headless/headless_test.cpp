// The headless modes of the real executable where no window library can be loaded: the window
// module moved away (the executable copied into a folder of its own) and libgtk-3.so.0 shadowed
// by an empty file on LD_LIBRARY_PATH. `check` and `mcp` work there; the window mode ends with a
// sentence naming the module it cannot use: missing, not loadable, or linked for another build.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/program.hpp"
#include "support/test_server.hpp"
#include "tavro_mox/version.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A copy of `from` at `to` with its mode bits.
void copy_program(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::status(from).permissions());
}

// Changes one byte of the GNU build-id of the ELF file at `path`, as another build of the same
// program would carry another id.
bool give_another_build_id(const fs::path& path) {
  std::string image = slurp(path);
  if (image.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > image.size()) return false;
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sections.at(header.e_shstrndx);
  for (const Elf64_Shdr& section : sections) {
    if (std::strcmp(image.data() + names.sh_offset + section.sh_name, ".note.gnu.build-id") != 0) {
      continue;
    }
    // The note: sizes and type (12 bytes), "GNU\0", then the id.
    image[section.sh_offset + 16] = static_cast<char>(image[section.sh_offset + 16] ^ 0xff);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
    return true;
  }
  return false;
}

class Headless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<tavro_test::TempDir>();
    dir_ = temp_->path();
    // The executable alone, without its window module.
    copy_program(tavro_mox::testing::mox_exe(), dir_ / "lone" / "tavro-mox");
    // The executable with the same module beside it, but a build-id of another build.
    copy_program(tavro_mox::testing::mox_exe(), dir_ / "rebuilt" / "tavro-mox");
    copy_program(tavro_mox::testing::mox_window_module(), dir_ / "rebuilt" / "tavro-mox-window.so");
    ASSERT_TRUE(give_another_build_id(dir_ / "rebuilt" / "tavro-mox"));
    // A GTK that cannot be loaded.
    fs::create_directories(dir_ / "shadow");
    std::ofstream(dir_ / "shadow" / "libgtk-3.so.0").flush();
    // A libcurl that cannot be loaded.
    fs::create_directories(dir_ / "no_curl");
    std::ofstream(dir_ / "no_curl" / "libcurl.so.4").flush();
    // A SQLite that cannot be loaded.
    fs::create_directories(dir_ / "no_sqlite");
    std::ofstream(dir_ / "no_sqlite" / "libsqlite3.so.0").flush();
    fs::create_directories(dir_ / "home");
  }
  static void TearDownTestSuite() { temp_.reset(); }

  // Runs `exe` with `args`, `input` on standard input, in a private home without a display;
  // LD_LIBRARY_PATH names `library_path` (by default the folder that shadows GTK) unless empty.
  static Outcome run(const fs::path& exe, const std::vector<std::string>& args,
                     const std::string& input = "", const fs::path& library_path = shadow()) {
    std::ofstream(dir_ / "in", std::ios::binary | std::ios::trunc) << input;
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const char* variable :
           {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        ::setenv(variable, (dir_ / "home").c_str(), 1);
      }
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      if (!library_path.empty()) ::setenv("LD_LIBRARY_PATH", library_path.c_str(), 1);
      const auto redirect = [](const fs::path& file, int fd, int flags) {
        const int opened = ::open(file.c_str(), flags, 0600);
        if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(127);
      };
      redirect(dir_ / "in", 0, O_RDONLY);
      redirect(dir_ / "out", 1, O_WRONLY | O_CREAT | O_TRUNC);
      redirect(dir_ / "err", 2, O_WRONLY | O_CREAT | O_TRUNC);
      std::vector<std::string> words{exe.string()};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }

  static fs::path lone() { return dir_ / "lone" / "tavro-mox"; }
  static fs::path shadow() { return dir_ / "shadow"; }

  static inline std::unique_ptr<tavro_test::TempDir> temp_;
  static inline fs::path dir_;
};

TEST_F(Headless, CheckAndMcpRunWithoutTheWindowLibraries) {
  tavro_mox::testing::TestServer site;
  site.route("/", tavro_mox::testing::Reply{
                      .headers = {{"content-type", "text/html; charset=utf-8"}},
                      .body = "<!doctype html><html lang=en><title>Wet trails</title>"
                              "<h1>Wet trails</h1><p>Deep lugs grip on mud.</p>"});
  site.route("/robots.txt", tavro_mox::testing::Reply{.headers = {{"content-type", "text/plain"}},
                                                      .body = "User-agent: *\nAllow: /\n"});

  const Outcome check = run(lone(), {"check", "--json", site.url("/"), "--budget", "0"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "");
  const Json report = Json::parse(check.out);
  EXPECT_EQ(report["url"], site.url("/"));
  EXPECT_EQ(report["status_code"], 200);
  EXPECT_EQ(report["error"], "");

  const Outcome mcp = run(lone(), {"mcp"},
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":"
                          "{\"protocolVersion\":\"2025-06-18\"}}\n"
                          "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
  EXPECT_EQ(mcp.status, 0) << mcp.err;
  EXPECT_EQ(mcp.err, "tavro-mox mcp " + std::string(tavro_mox::kVersion) + " ready on stdio\n");
  std::vector<Json> replies;
  std::istringstream lines(mcp.out);
  for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line));
  ASSERT_EQ(replies.size(), 2u) << mcp.out;
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["name"], "tavro-mox");
  std::vector<std::string> tools;
  for (const Json& tool : replies[1]["result"]["tools"]) tools.push_back(tool["name"]);
  EXPECT_EQ(tools, (std::vector<std::string>{"analyze_page", "robots_check"}));

  const Outcome version = run(lone(), {"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tavro-mox " + std::string(tavro_mox::kVersion) + "\n");
}

// The window mode names the module it cannot use and ends with status 1, whatever the reason.
TEST_F(Headless, TheWindowSaysWhichModuleItCannotUse) {
  const fs::path built_module = tavro_mox::testing::mox_window_module();
  const struct {
    const char* what;
    fs::path exe;
    fs::path library_path;
    std::string error_start;
    const char* reason;
  } cases[] = {
      {"module moved away", lone(), shadow(),
       "Error: Io(\"the window module " + (dir_ / "lone" / "tavro-mox-window.so").string()
           + " is missing: ",
       "the window needs it beside the executable\")\n"},
      {"GTK cannot be loaded", tavro_mox::testing::mox_exe(), shadow(),
       "Error: Io(\"the window module " + built_module.string() + " cannot be loaded: ",
       "libgtk-3.so.0: file too short"},
      {"module of another build",
       dir_ / "rebuilt" / "tavro-mox",
       {},
       "Error: Io(\"the window module " + (dir_ / "rebuilt" / "tavro-mox-window.so").string()
           + " belongs to another build of the executable (it was linked for build ",
       ", this executable is build "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome window = run(c.exe, {}, "", c.library_path);
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.out, "");
    EXPECT_TRUE(window.err.starts_with(c.error_start)) << window.err;
    EXPECT_NE(window.err.find(c.reason), std::string::npos) << window.err;
  }
}

}  // namespace

// The client libraries of the HTTP client, of the SQLite, PostgreSQL and MariaDB drivers, of the
// sound server, of the update archive (libzip) and of the draft reader (md4c) are loaded when first
// used: the start of every mode maps none of them (nor their TLS, Kerberos and LDAP stack), and a
// mode that never fetches runs where libcurl cannot be loaded.
TEST_F(Headless, TheClientLibrariesLoadOnFirstUse) {
  // The dynamic loader's list of what the executable maps before `main`.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    const int out = ::open((dir_ / "loaded").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0) ::_exit(127);
    ::execl(tavro_mox::testing::mox_exe(), tavro_mox::testing::mox_exe(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string loaded = slurp(dir_ / "loaded");
  EXPECT_NE(loaded.find("libc.so.6"), std::string::npos) << loaded;
  for (const char* library : {"libcurl", "libcares", "libsqlite3", "libpq", "libmariadb", "libssl",
                              "libcrypto", "libgtk", "libglib", "libpulse", "libzip", "libmd4c"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " in\n" << loaded;
  }

  // Without a libcurl: -V and mcp's initialize and tools/list work; check names what is missing.
  const fs::path no_curl = dir_ / "no_curl";
  const Outcome version = run(tavro_mox::testing::mox_exe(), {"-V"}, "", no_curl);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "tavro-mox " + std::string(tavro_mox::kVersion) + "\n");
  const Outcome mcp = run(tavro_mox::testing::mox_exe(), {"mcp"},
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":"
                          "{\"protocolVersion\":\"2025-06-18\"}}\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n",
                          no_curl);
  EXPECT_EQ(mcp.status, 0) << mcp.err;
  EXPECT_EQ(std::count(mcp.out.begin(), mcp.out.end(), '\n'), 2) << mcp.out;
  const Outcome check =
      run(tavro_mox::testing::mox_exe(), {"check", "http://127.0.0.1:9/"}, "", no_curl);
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.out, "");
  EXPECT_TRUE(check.err.starts_with("error: the library libcurl.so.4 cannot be loaded ("))
      << check.err;
  EXPECT_NE(check.err.find("file too short"), std::string::npos) << check.err;

  // Without SQLite: -V works; a window launch, which opens the database first, names it.
  const fs::path no_sqlite = dir_ / "no_sqlite";
  EXPECT_EQ(run(tavro_mox::testing::mox_exe(), {"-V"}, "", no_sqlite).status, 0);
  const Outcome window = run(tavro_mox::testing::mox_exe(), {}, "", no_sqlite);
  EXPECT_EQ(window.status, 2) << window.err;
  EXPECT_NE(window.err.find("the library libsqlite3.so.0 cannot be loaded ("), std::string::npos)
      << window.err;
}
