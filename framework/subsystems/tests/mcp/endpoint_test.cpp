// The MCP endpoint: the handshake on both sides over a connected socket pair, a real endpoint
// with idle peers connected before a real client, and the `--mcp` bridge's own failures.

#include "tavro/mcp/endpoint.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/instance.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/settings.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavro::mcp::accept_handshake;
using tavro::mcp::offer_handshake;

struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// The server side waits on a runtime; its two blocking threads are all an endpoint gets here.
tavro::rt::Runtime& runtime() {
  static auto* rt = new tavro::rt::Runtime(2, 2);
  return *rt;
}

bool server_side(int fd, std::string token) {
  return tavro::rt::block_on(runtime(), accept_handshake(fd, std::move(token)));
}

TEST(EndpointHandshake, BothSidesMustKnowTheToken) {
  struct Case {
    std::string server_token;
    std::string client_token;
    bool agreed;
  };
  for (const auto& c :
       std::vector<Case>{{"token-a", "token-a", true}, {"token-a", "token-b", false}}) {
    Pair p;
    auto server =
        std::async(std::launch::async, [&] { return server_side(p.fds[0], c.server_token); });
    const bool client = offer_handshake(p.fds[1], c.client_token);
    if (!c.agreed) ::shutdown(p.fds[1], SHUT_RDWR);  // the server waits for a proof no more
    EXPECT_EQ(server.get(), c.agreed);
    EXPECT_EQ(client, c.agreed);
  }
}

TEST(EndpointHandshake, AMalformedOrMissingGreetingIsRefusedWithoutAnAnswer) {
  const std::string nonce32(32, 'a');
  struct Case {
    std::string greeting;
    bool then_silent;  // the peer neither ends nor finishes its line
  };
  const std::vector<Case> cases = {
      {"TAVRO-MCP/1 " + std::string(31, 'a') + "\n", false},
      {"TAVRO-MCP/1 " + std::string(129, 'a') + "\n", false},
      {"TAVRO-MCP/1  " + nonce32 + "\n", false},
      {"TAVRO-MCP/1 " + std::string(31, 'a') + "g\n", false},
      {"TAVRO-MCP/2 " + nonce32 + "\n", false},
      {"TAVRO-MCP/1\n", false},
      {std::string(600, 'x'), false},
      {"", false},
      {"", true},
      {"TAVRO-MCP/1 " + nonce32, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.greeting.substr(0, 40));
    Pair p;
    ASSERT_EQ(::write(p.fds[1], c.greeting.data(), c.greeting.size()),
              static_cast<ssize_t>(c.greeting.size()));
    if (!c.then_silent) ::shutdown(p.fds[1], SHUT_WR);
    EXPECT_FALSE(server_side(p.fds[0], "token"));
    char byte = 0;
    EXPECT_EQ(::recv(p.fds[1], &byte, 1, MSG_DONTWAIT), -1);  // nothing was sent back
    EXPECT_EQ(errno, EAGAIN);
  }
}

// Every socket of this process, the endpoint's own among them, is closed on exec.
void expect_sockets_close_on_exec() {
  std::size_t sockets = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with("socket:")) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // closed since the folder was read
    ++sockets;
    EXPECT_NE(flags & FD_CLOEXEC, 0) << "descriptor " << fd << " (" << target << ")";
  }
  EXPECT_GT(sockets, 0U);
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  return line;
}

TEST(Endpoint, IdlePeersKeepNoClientWaitingAndNoSocketOutlivesAnExec) {
  tavro_test::TempDir dir;
  fs::create_directories(dir.path() / "data");
  fs::create_directories(dir.path() / "run");
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
  const std::string name = "Endpoint Test";
  auto registry = std::make_shared<tavro::command::CommandRegistry>();
  auto server = tavro::mcp::build_server(tavro::Ctx::seal({}), registry, tavro::mcp::Mcp::create(),
                                         name, "1.0.0");
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE(tavro::mcp::open_endpoint(name, *server, runtime().executor()));
  const auto path = tavro::instance::socket_path(name, "mcp.sock");
  ASSERT_TRUE(path);

  // More peers that connect and say nothing than the runtime has blocking threads.
  std::vector<tavro::instance::Socket> idle;
  for (int i = 0; i < 8; ++i) {
    auto peer = tavro::instance::connect_socket(*path);
    ASSERT_TRUE(peer);
    idle.push_back(std::move(*peer));
  }
  auto client = tavro::mcp::connect_instance(name);
  ASSERT_TRUE(client);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  ASSERT_EQ(::send(client->fd(), ping.data(), ping.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(ping.size()));
  const std::string answer = read_line(client->fd());
  EXPECT_NE(answer.find(R"("id":1)"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("result":)"), std::string::npos) << answer;
  expect_sockets_close_on_exec();
}

// Standard input as a folder: every read of it fails.
class FolderAsStandardInput {
 public:
  FolderAsStandardInput() : saved_(::dup(STDIN_FILENO)) {
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(folder, 0);
    EXPECT_EQ(::dup2(folder, STDIN_FILENO), STDIN_FILENO);
    ::close(folder);
  }
  ~FolderAsStandardInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  FolderAsStandardInput(const FolderAsStandardInput&) = delete;
  FolderAsStandardInput& operator=(const FolderAsStandardInput&) = delete;

 private:
  int saved_;
};

TEST(Endpoint, TheBridgeReportsStandardInputItCouldNotRead) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // The instance's side: it reads to the end of the session, then closes.
  std::thread instance([fd = fds[1]] {
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  });
  std::expected<void, std::string> bridged;
  {
    const FolderAsStandardInput folder;
    bridged = tavro::mcp::bridge_stdio(tavro::instance::Socket(fds[0]));
  }
  instance.join();
  ASSERT_FALSE(bridged);
  EXPECT_TRUE(bridged.error().starts_with("couldn't read standard input: ")) << bridged.error();
}

}  // namespace
