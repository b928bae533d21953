/*
 * Checks the pieces a single-instance launch is built from: where its folders and socket lie, the
 * token that proves two launches belong together, the listening socket, and the reading and
 * checking of what another launch sends. Tests that touch the user's folders use the Scratch
 * fixture, which redirects the environment variables behind those paths into a temporary folder.
 * The environment belongs to the whole process, so the fixture sets it afresh before each such
 * test. The remaining tests work on plain values or on a temporary folder of their own.
 */
#include "tavro/instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavro/platform/paths.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro::instance;
using tavro_test::TempDir;

// Points HOME (and so the data folder) and the runtime folder into a private temporary folder
// for one test.
class Scratch : public testing::Test {
 protected:
  // Runs before each test of the fixture, so a value that an earlier one set, such as "/data" for
  // XDG_DATA_HOME, does not carry over. The other XDG variables are cleared so that the defaults
  // below HOME apply.
  void SetUp() override {
    home = dir.path() / "home";
    runtime = dir.path() / "run";
    fs::create_directories(home);
    fs::create_directory(runtime);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("XDG_DOWNLOAD_DIR");
  }
  // Only the nine permission bits; the file type in st_mode is masked off so that the result
  // compares directly with values such as 0600.
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }
  // Sets the mode after writing, because a newly created file gets its mode from the umask.
  static void write(const fs::path& p, const std::string& text, mode_t mode = 0600) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }

  TempDir dir;
  fs::path home, runtime;
};

using Paths = Scratch;
using Token = Scratch;

TEST_F(Paths, FollowTheXdgRules) {
  // data_dir keeps the name as it is, while app_dir uses its slug, so the two are different
  // folders for "Tavro Mox".
  EXPECT_EQ(tavro::platform::data_dir("Tavro Mox"), home / ".local/share/Tavro Mox");
  EXPECT_EQ(tavro::platform::app_dir("Tavro Mox"), home / ".local/share/tavro-mox");
  EXPECT_EQ(tavro::platform::state_dir(), home / ".local/state");
  EXPECT_EQ(tavro::platform::cache_dir("Tavro Mox"), home / ".cache/Tavro Mox");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("XDG_STATE_HOME", "/state", 1);
  ::setenv("XDG_CACHE_HOME", "/cache", 1);
  EXPECT_EQ(tavro::platform::data_dir("Tavro Mox"), fs::path("/data/Tavro Mox"));
  EXPECT_EQ(tavro::platform::state_dir("Tavro Mox"), fs::path("/state/Tavro Mox"));
  EXPECT_EQ(tavro::platform::cache_dir("Tavro Mox"), fs::path("/cache/Tavro Mox"));
  // Relative values are ignored.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(tavro::platform::data_dir("x"), home / ".local/share/x");

  // The folder is worked out anew on each call: the same call gives "Downloads" first and
  // "Fetched" once the file is there, with $HOME in it expanded.
  EXPECT_EQ(tavro::platform::downloads_dir(), home / "Downloads");
  write(home / ".config/user-dirs.dirs", "# dirs\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(tavro::platform::downloads_dir(), home / "Fetched");
}

TEST_F(Paths, RuntimeFolderFallsBackToAPrivateFolder) {
  EXPECT_EQ(tavro::platform::runtime_dir(), runtime);
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directory(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The user id in the name keeps the fallback folders of several users apart in a shared
  // temporary folder.
  const fs::path mine = tmp / ("tavro-" + std::to_string(::getuid()));

  EXPECT_EQ(tavro::platform::runtime_dir(), mine);
  EXPECT_EQ(mode_of(mine), 0700u);
  // A folder of ours that others could enter is narrowed; a link in its place is refused.
  ::chmod(mine.c_str(), 0755);
  EXPECT_EQ(tavro::platform::runtime_dir(), mine);
  EXPECT_EQ(mode_of(mine), 0700u);
  fs::remove(mine);
  // The link leads to a folder of the same user and is still refused: what stands at the path must
  // itself be a folder.
  fs::create_directory_symlink(dir.path(), mine);
  EXPECT_EQ(tavro::platform::runtime_dir(), std::nullopt);
  ::unsetenv("TMPDIR");
}

TEST(PathsSlug, MakesFileNameSafeNames) {
  // Letters are lowercased, and a run of other characters such as the two bytes of "\xc3\xaf"
  // becomes one "-", but hyphens already in the name stay. Hyphens are not left at either end, and
  // a name with nothing usable becomes "tavro-app". The third-last literal is split because "\xaf"
  // followed by "c" would be read as one longer escape.
  const std::pair<std::string, std::string> cases[] = {
      {"Tavro Mox", "tavro-mox"},
      {"Tavro", "tavro"},
      {"  Ab--c  ", "ab--c"},
      {"\xc3\x9cn\xc3\xaf"
       "code App",
       "n-code-app"},
      {"!!\xc3\xa9??", "tavro-app"},
      {"", "tavro-app"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(tavro::platform::slug(name), want) << name;
}

TEST_F(Paths, SocketPathNamesSlugUserAndSuffix) {
  const std::string uid = std::to_string(::getuid());
  EXPECT_EQ(socket_path("Tavro Mox", "sock"), runtime / ("tavro-tavro-mox-" + uid + ".sock"));
  // An empty name still gives a full path, through the slug's default.
  EXPECT_EQ(socket_path("", "mcp.sock"), runtime / ("tavro-tavro-app-" + uid + ".mcp.sock"));
}

TEST_F(Token, IsMadeOncePrivateAndReadBack) {
  const fs::path folder = home / ".local/share/tavro-mox";
  const auto made = token("Tavro Mox");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 64u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "instance.token"), 0600u);
  // The second call must read the file and not make a new token; otherwise two launches could
  // never prove themselves to each other.
  EXPECT_EQ(token("Tavro Mox"), made);
  EXPECT_EQ(identity("Tavro Mox"), "Tavro Mox/" + *made);
  // Only the token file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Token, ReadsWhatTheFileHolds) {
  const fs::path file = home / ".local/share/tavro-mox/instance.token";
  const std::string t64(64, 'c');
  struct Case {
    std::string content;
    mode_t mode;
    std::optional<std::string> want;
  };
  // Surrounding white space is ignored. 16 characters are enough and 15 are not, and a file others
  // can read counts for nothing even with a good token in it.
  const Case cases[] = {
      {t64 + "\n", 0600, t64},
      {"  " + std::string(16, 'd') + " \n", 0600, std::string(16, 'd')},
      {std::string(15, 'e') + "\n", 0600, std::nullopt},  // too short, and never replaced
      {t64, 0644, std::nullopt},                          // others may read it: no secret
  };
  for (const auto& c : cases) {
    write(file, c.content, c.mode);
    EXPECT_EQ(token("Tavro Mox"), c.want) << c.content;
    fs::remove(file);
  }
}

TEST_F(Token, RacingLaunchesAgreeOnOneToken) {
  // Sized before the threads start, so each writes its own element and the vector never moves
  // under them.
  std::vector<std::optional<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = token("Race"); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  // All eight start with no token file. Whichever creates it, the others must return that token
  // and not one they made themselves.
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(Token, NoDataFolderMeansNoTokenNoListenerNoHandOver) {
  // A regular file stands where a parent folder would be needed, so the data folder cannot be
  // created, not even by root, whom permission bits would not stop.
  write(dir.path() / "file", "not a folder");
  ::setenv("XDG_DATA_HOME", (dir.path() / "file/below").c_str(), 1);
  EXPECT_EQ(token("Tavro Mox"), std::nullopt);
  EXPECT_EQ(identity("Tavro Mox"), std::nullopt);
  EXPECT_FALSE(open_listener("Tavro Mox"));
  EXPECT_FALSE(hand_over("Tavro Mox", "payload"));
}

TEST_F(Paths, ListenerSocketIsPrivateAndStaleFilesAreReplaced) {
  const fs::path path = runtime / "l.sock";
  auto first = bind_listener(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(path), 0600u);
  // Held by a live listener: a second bind gives up and leaves the file alone.
  EXPECT_FALSE(bind_listener(path));
  EXPECT_TRUE(fs::exists(path));
  // A bound socket's file outlives its descriptor. The next bind finds a file nobody listens on,
  // replaces it and succeeds.
  first.reset();  // closed, the file stays behind like after a crash
  EXPECT_TRUE(bind_listener(path));
  // A path too long for a socket address.
  EXPECT_FALSE(bind_listener(runtime / std::string(120, 'x')));
}

TEST(SameUser, RefusesAPeerOfAnotherUser) {
  // Only root may switch to another user id, which the child process does below.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const TempDir dir;
  // The peer runs as another user and must be able to pass through this folder to reach the
  // socket.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
  const fs::path path = dir.path() / "peer.sock";
  auto listener = bind_listener(path);
  ASSERT_TRUE(listener);
  ::chmod(path.c_str(), 0777);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. The child leaves by _exit throughout, so it runs neither the test framework's ending
    // nor the destructor of dir, and its codes 10 and 11 tell which step failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    // The read blocks until the parent closes its end, which keeps the connection open while the
    // parent checks the peer.
    char byte;
    (void)::read(fd, &byte, 1);
    ::_exit(0);
  }
  Socket peer(::accept(listener->fd(), nullptr, nullptr));
  EXPECT_FALSE(unix_impl::same_user(peer.fd()));
  // Lets the child's read return; without this waitpid would wait for a child that waits for us.
  peer.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const Socket a(fds[0]), b(fds[1]);
  // The other half of the rule: both ends belong to this process, so the check has to pass.
  EXPECT_TRUE(unix_impl::same_user(a.fd()));
}

TEST(Payload, IsJsonWithDocumentsElseTheLink) {
  // Without documents the payload is the bare link, or empty without one. JSON is used only when
  // there are files, and "url" is then left out if there is no link.
  EXPECT_EQ(make_payload(std::nullopt, {}), "");
  EXPECT_EQ(make_payload("tavro-mox://x", {}), "tavro-mox://x");
  EXPECT_EQ(make_payload("tavro-mox://x", {"/a.md", "/b c.md"}),
            R"({"url":"tavro-mox://x","files":["/a.md","/b c.md"]})");
  EXPECT_EQ(make_payload(std::nullopt, {"/a.md"}), R"({"files":["/a.md"]})");
}

TEST(Payload, CleaningCountsCharactersNotBytes) {
  std::string wide;
  for (int i = 0; i < 9000; ++i) wide += "\xc3\xa9";
  const std::string cleaned = clean_payload(wide);
  // 9000 characters of two bytes each are cut to 8192 characters, which is 16,384 bytes. A limit
  // in bytes would have kept half as many.
  EXPECT_EQ(cleaned.size(), 2u * 8192u);
  EXPECT_EQ(clean_payload("a\r\nb"), "a  b");
}

TEST(ParseLaunch, ReadsJsonElseTakesTheTextAsLink) {
  struct Case {
    std::string text;
    Launch want;
  };
  // Text that is not JSON of the expected shape throughout is taken whole as the link, whether a
  // field has the wrong type or something follows the object. Trailing spaces are allowed, and a
  // null "url" counts as none.
  const Case cases[] = {
      {"", {}},
      {"tavro-mox://open", {"tavro-mox://open", {}}},
      {R"({"url":"u","files":["/a","/b"]})", {"u", {"/a", "/b"}}},
      {R"({"files":["/a"]}  )", {std::nullopt, {"/a"}}},
      {R"({"url":null})", {}},
      {R"({"url":"u", "files": 3})", {R"({"url":"u", "files": 3})", {}}},
      {R"({"files":[1]})", {R"({"files":[1]})", {}}},
      {"{not json", {"{not json", {}}},
      {R"({"url":"u"} trailing)", {R"({"url":"u"} trailing)", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_launch(c.text), c.want) << c.text;
}

TEST(IsAppUrl, AcceptsOnlyCleanLinksOfTheScheme) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"tavro-mox://", true},
      {"tavro-mox://open?project=1&x=%20", true},
      {"tavro-mox://caf\xc3\xa9", true},
      {"Tavro-mox://open", false},
      {"tavro-mox:/open", false},
      {"tavro-mox://a b", false},
      {"tavro-mox://a\"b", false},
      {"tavro-mox://a'b", false},
      {"tavro-mox://a<b", false},
      {"tavro-mox://a\tb", false},
      {"tavro-mox://a\x7f", false},
      {"tavro-mox://a\xc2\x85", false},      // NEL
      {"tavro-mox://a\xe3\x80\x80", false},  // ideographic space
      {"tavro-mox://a\xff", false},
      {"tavro-mox://" + std::string(8192, 'a'), true},
      {"tavro-mox://" + std::string(8193, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.text, "tavro-mox"), c.want) << c.text;
}

TEST(RevalidateFiles, KeepsOnlyExistingFilesWithAcceptedExtensions) {
  const TempDir dir;
  const fs::path md = dir.path() / "notes.MD";
  const fs::path txt = dir.path() / "secret.txt";
  std::ofstream(md) << "x";
  std::ofstream(txt) << "x";
  fs::create_symlink(txt, dir.path() / "looks-like.md");
  fs::create_directory(dir.path() / "folder.md");
  const std::vector<std::string> received = {
      md.string(),
      txt.string(),
      (dir.path() / "looks-like.md").string(),
      (dir.path() / "folder.md").string(),
      (dir.path() / "missing.md").string(),
      "relative.md",
  };
  // The extension is compared without regard to case, so "notes.MD" stays. The link named
  // "looks-like.md" is judged by its target, a .txt file, and dropped.
  EXPECT_EQ(revalidate_files(received, {"md"}), std::vector<std::string>{md.string()});
}

TEST(ExecutablePath, IsThisTestProgram) {
  const auto path = executable_path();
  ASSERT_TRUE(path);
  // Compares the file name alone, since the folder depends on the build; renaming the test program
  // means changing it here too.
  EXPECT_EQ(path->filename(), "test_tavro_instance");
}

}  // namespace
