/*
 * Checks how a second launch passes its payload to the running instance, first over a socket pair
 * in one process and then between real processes. The exchange has four steps: the client sends
 * the protocol tag and a nonce, the server answers with its own nonce and a proof, the client
 * sends its proof with the payload, and the server confirms. Some tests run the real code on both
 * ends, others play one end by hand with read_some and send_text to send what the real code would
 * not. The process tests start this same program with "--child" and use the lines it prints to
 * know how far it has come.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tavro/instance.hpp"
#include "tavro/proof.hpp"
#include "tavro/security.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro::instance;
using tavro_test::Child;
using tavro_test::TempDir;

// The application's name, a slash and a 64-character token. Proofs are made with this string, so
// both ends must hold the same one.
const std::string kIdentity = "Tavro Mox/" + std::string(64, 'a');

// Both ends of a connected socket pair.
struct Pair {
  Socket a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = Socket(fds[0]);
    b = Socket(fds[1]);
    // The pair is made without the connect or accept of a real launch, so the timeouts have to be
    // set here, on both ends.
    unix_impl::set_timeouts(fds[0]);
    unix_impl::set_timeouts(fds[1]);
  }
};

// Reads until the data ends in a newline, the peer closes or the read fails, and returns what came
// so far. An empty result therefore means that the peer sent nothing more, which the tests use as
// the sign of a refusal.
std::string read_some(int fd) {
  std::string all;
  char chunk[20000];
  for (;;) {
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return all;
    all.append(chunk, static_cast<std::size_t>(n));
    if (all.back() == '\n') return all;
  }
}

// With MSG_NOSIGNAL a closed peer shows up as a failed assertion; without it SIGPIPE would end the
// whole test program.
void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Runs one exchange: the real client against the real server, each with its own identity.
struct Outcome {
  bool client_ok;
  bool server_ok;
  std::optional<std::string> posted;
};

// The server needs its own thread because each side waits for the other's lines. The thread writes
// server_ok and posted, this one writes client_ok, and the join comes before the result is
// returned, so no lock is needed.
Outcome exchange(const std::string& payload, const std::string& client_identity) {
  Pair pair;
  Outcome out{false, false, std::nullopt};
  std::thread server([&] {
    out.server_ok = unix_impl::serve_connection(std::move(pair.b), "Tavro Mox", kIdentity,
                                                [&](std::string p) { out.posted = std::move(p); });
  });
  out.client_ok = unix_impl::hand_over_on(pair.a.fd(), "Tavro Mox", client_identity, payload);
  // Closing the client's end before the join lets a server that still waits for a line see the end
  // of the stream; otherwise the join would wait along with it.
  pair.a.reset();
  server.join();
  return out;
}

TEST(HandOverExchange, DeliversThePayloadCleaned) {
  const std::string long_text(10'000, 'x');
  struct Case {
    std::string payload, posted;
  };
  // An empty payload is still delivered, as an empty string. "\r" and "\n" each turn into one
  // space, so "one\r\ntwo" gets two of them, and 10,000 characters are cut to 8192.
  const Case cases[] = {
      {"", ""},
      {"tavro-mox://open?project=1", "tavro-mox://open?project=1"},
      {R"({"url":"u","files":["/a b.md"]})", R"({"url":"u","files":["/a b.md"]})"},
      {"one\r\ntwo\nthree", "one  two three"},
      {long_text, long_text.substr(0, 8192)},
  };
  for (const auto& c : cases) {
    const auto out = exchange(c.payload, kIdentity);
    EXPECT_TRUE(out.client_ok);
    EXPECT_TRUE(out.server_ok);
    // posted is an optional, so this fails for a payload that was never delivered, even where the
    // expected text is empty.
    EXPECT_EQ(out.posted, c.posted);
  }
}

TEST(HandOverExchange, AnotherTokenIsRefused) {
  const std::string other = "Tavro Mox/" + std::string(64, 'b');
  // The real client already refuses the server's proof.
  const auto out = exchange("payload", other);
  EXPECT_FALSE(out.client_ok);
  EXPECT_FALSE(out.server_ok);
  EXPECT_EQ(out.posted, std::nullopt);

  // A client that goes on anyway with a proof made with another token is refused too.
  Pair pair;
  bool posted = false;
  std::thread server([&] {
    EXPECT_FALSE(unix_impl::serve_connection(std::move(pair.b), "Tavro Mox", kIdentity,
                                             [&](std::string) { posted = true; }));
  });
  const std::string client_nonce = tavro::security::random_token();
  // Plays the client by hand from here: the real one would have stopped at the server's proof and
  // never sent its third line.
  send_text(pair.a.fd(), "TAVRO-SI/2 " + client_nonce + "\n");
  const std::string line2 = read_some(pair.a.fd());
  // The server's line is its nonce, a space and its proof.
  const std::string server_nonce = line2.substr(0, line2.find(' '));
  // Role, nonces and payload are all as the server expects; only the key differs, so the refusal
  // can come from nothing else.
  const std::string proof = tavro::proof::sign(
      other, {kProtocol, "Tavro Mox", kClientRole, client_nonce, server_nonce, "payload"});
  send_text(pair.a.fd(), proof + " payload\n");
  // The server closes without a word, so the client gets no "OK".
  EXPECT_EQ(read_some(pair.a.fd()), "");
  server.join();
  EXPECT_FALSE(posted);
}

TEST(HandOverExchange, ClientRefusesABadServerNonce) {
  // One nonce is too short, the other has the right length but holds "g", which is no hex digit.
  // The fake server signs both with the true identity, so the proof is valid and only the nonce
  // can be the reason to refuse.
  const std::string nonce31(31, 'a');
  const std::string with_g = "g" + std::string(63, 'a');
  for (const std::string& nonce : {nonce31, with_g}) {
    Pair pair;
    std::thread fake_server([&] {
      const std::string line1 = read_some(pair.b.fd());
      // Cuts the nonce out of the client's first line: "TAVRO-SI/2 " is 11 characters and the
      // newline one more. A line of 76 characters leaves 76 - 12 = 64.
      const std::string client_nonce = line1.substr(11, line1.size() - 12);
      const std::string proof =
          tavro::proof::sign(kIdentity, {kProtocol, "Tavro Mox", kServerRole, client_nonce, nonce});
      send_text(pair.b.fd(), nonce + " " + proof + "\n");
      // A client that went on would now send line 3; answer it with "OK" regardless.
      if (!read_some(pair.b.fd()).empty()) send_text(pair.b.fd(), "OK\n");
    });
    EXPECT_FALSE(unix_impl::hand_over_on(pair.a.fd(), "Tavro Mox", kIdentity, "p")) << nonce;
    // Ends the fake server's second read, which would otherwise keep the join below waiting.
    pair.a.reset();
    fake_server.join();
  }
}

TEST(HandOverExchange, ServerClosesOnAnotherProtocolVersion) {
  Pair pair;
  // No thread is needed: this short line waits in the socket until the server runs, and the server
  // answers nothing.
  send_text(pair.a.fd(), "TAVRO-SI/3 " + tavro::security::random_token() + "\n");
  bool posted = false;
  EXPECT_FALSE(unix_impl::serve_connection(std::move(pair.b), "Tavro Mox", kIdentity,
                                           [&](std::string) { posted = true; }));
  EXPECT_EQ(read_some(pair.a.fd()), "");
  EXPECT_FALSE(posted);
}

TEST(HandOverExchange, ServerRefusesAnOverlongLine) {
  Pair pair;
  std::thread writer([&] {
    // 20,011 bytes with no newline, so the server has to give up on length alone. They are sent
    // from a thread because a send of this size may block until the other end reads or closes.
    const std::string huge = "TAVRO-SI/2 " + std::string(20'000, 'a');
    (void)::send(pair.a.fd(), huge.data(), huge.size(), MSG_NOSIGNAL);
  });
  EXPECT_FALSE(
      unix_impl::serve_connection(std::move(pair.b), "Tavro Mox", kIdentity, [](std::string) {}));
  writer.join();
}

// Two real processes with their own HOME and runtime folder.
TEST(HandOverProcesses, SecondLaunchHandsOverAndEnds) {
  const TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path other_home = dir.path() / "other";
  const fs::path runtime = dir.path() / "run";
  fs::create_directories(home);
  fs::create_directories(other_home);
  fs::create_directory(runtime);
  // create_directory leaves the mode to the umask, so it is set to the owner alone explicitly.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // XDG_DATA_HOME would take precedence over HOME as the place of the token. With it set, both
  // homes would share one token and the stranger below would be let in.
  const auto env = [&](const fs::path& h) {
    return tavro_test::EnvChanges{{"HOME", h.string()},
                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                  {"XDG_DATA_HOME", std::nullopt}};
  };
  const std::string exe = tavro_test::self_exe();

  Child first({exe, "--child", "app", "Tavro Mox", "first"}, env(home));
  // Waits until the first process listens; a second launch started earlier could find nobody to
  // hand over to.
  ASSERT_EQ(first.read_line(), "listening");

  {
    // The line break in the payload arrives as a space, as in the exchange tests.
    Child second({exe, "--child", "app", "Tavro Mox", "tavro-mox://open?x=1\nnext"}, env(home));
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.out(), "handed over\n");
  }
  EXPECT_EQ(first.read_line(), "received [tavro-mox://open?x=1 next]");

  // Another HOME holds another token: the proof fails, so this launch starts on its own (the
  // socket stays with the first instance) and the first instance receives nothing.
  {
    Child stranger({exe, "--child", "app", "Tavro Mox", "stranger"}, env(other_home));
    EXPECT_EQ(stranger.wait(), 2);
    EXPECT_EQ(stranger.out(), "started without listener\n");
  }
  {
    // Shows that the first instance still serves after it refused the stranger, and that its next
    // line is "third" with nothing from the stranger before it.
    Child third({exe, "--child", "app", "Tavro Mox", "third"}, env(home));
    EXPECT_EQ(third.wait(), 0);
  }
  EXPECT_EQ(first.read_line(), "received [third]");

  // The socket file of a dead instance is replaced by the next launch.
  const fs::path socket = runtime / ("tavro-tavro-mox-" + std::to_string(::getuid()) + ".sock");
  ::kill(first.pid(), SIGKILL);
  // Waits for the killed process to be gone. SIGKILL leaves it no chance to clean up, so its
  // socket file remains for the next launch to replace.
  first.wait();
  ASSERT_TRUE(fs::exists(socket));
  Child next({exe, "--child", "app", "Tavro Mox", "next"}, env(home));
  EXPECT_EQ(next.read_line(), "listening");
}

// Launches that take the claim first, as the application's window launch does, with their own
// runtime folder: of two at once the second waits for the first's listener, however long the
// first's start-up work takes, and hands over; the claim of one that died passes to the next.
class ClaimProcesses : public ::testing::Test {
 protected:
  ClaimProcesses() {
    fs::create_directories(dir.path() / "home");
    fs::create_directory(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  }

  // All launches share one home, one runtime folder and one "go" path. That file does not exist
  // until a test creates it, which holds the first launch between its claim and its listener.
  Child launch(const std::string& payload) {
    return Child({tavro_test::self_exe(), "--child", "claim", "Tavro Mox", payload},
                 {{"HOME", (dir.path() / "home").string()},
                  {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
                  {"XDG_DATA_HOME", std::nullopt},
                  {"TAVRO_TEST_GO", (dir.path() / "go").string()}});
  }

  TempDir dir;
};

TEST_F(ClaimProcesses, ASecondLaunchWaitsForTheFirstToListenThenHandsOver) {
  Child first = launch("first");
  ASSERT_EQ(first.read_line(), "claimed");
  Child second = launch("second");
  // Created only after the second process was started, so that one can meet a claim with no
  // listener behind it yet.
  std::ofstream(dir.path() / "go") << "";
  EXPECT_EQ(first.read_line(), "listening");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.out(), "handed over\n");
  EXPECT_EQ(first.read_line(), "received [second]");
}

TEST_F(ClaimProcesses, TheClaimOfALaunchThatDiedPassesToTheNext) {
  // The "go" file is never made in this test, so the first launch dies holding its claim and
  // without having listened.
  Child first = launch("first");
  ASSERT_EQ(first.read_line(), "claimed");
  Child second = launch("second");
  ::kill(first.pid(), SIGKILL);
  (void)first.wait();
  // "claimed" and not "handed over": the second launch takes the dead one's place.
  EXPECT_EQ(second.read_line(), "claimed");
}

}  // namespace
