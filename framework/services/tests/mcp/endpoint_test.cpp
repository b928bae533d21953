// The handshake of the MCP endpoint, both sides over a connected socket pair.

#include "tavro/mcp/endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <vector>

namespace {

using tavro::mcp::accept_handshake;
using tavro::mcp::offer_handshake;

// A connected socket pair, closed on leaving scope. The tests use fds[0] as the server's end and
// fds[1] as the client's.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(EndpointHandshake, BothSidesMustKnowTheToken) {
  struct Case {
    std::string server_token;
    std::string client_token;
    bool agreed;
  };
  for (const auto& c :
       std::vector<Case>{{"token-a", "token-a", true}, {"token-a", "token-b", false}}) {
    Pair p;
    // The two sides wait for each other's messages, so the server needs its own thread. The future
    // is declared after the pair and its destructor waits, so the sockets stay open until the
    // server is done.
    auto server =
        std::async(std::launch::async, [&] { return accept_handshake(p.fds[0], c.server_token); });
    const bool client = offer_handshake(p.fds[1], c.client_token);
    if (!c.agreed) ::shutdown(p.fds[1], SHUT_RDWR);  // the server waits for a proof no more
    EXPECT_EQ(server.get(), c.agreed);
    EXPECT_EQ(client, c.agreed);
  }
}

TEST(EndpointHandshake, AMalformedGreetingIsRefusedWithoutAnAnswer) {
  const std::string nonce32(32, 'a');
  // The greetings with a wrong separator, digit or version carry 32 characters, so the nonce's
  // length is not why they are refused.
  const std::vector<std::string> greetings = {
      "TAVRO-MCP/1 " + std::string(31, 'a') + "\n",
      "TAVRO-MCP/1 " + std::string(129, 'a') + "\n",
      "TAVRO-MCP/1  " + nonce32 + "\n",
      "TAVRO-MCP/1 " + std::string(31, 'a') + "g\n",
      "TAVRO-MCP/2 " + nonce32 + "\n",
      "TAVRO-MCP/1\n",
      std::string(600, 'x'),
      "",
  };
  for (const auto& greeting : greetings) {
    SCOPED_TRACE(greeting.substr(0, 40));
    Pair p;
    // Written before the server reads, on one thread: the short greeting fits the socket's buffer.
    // The shutdown that follows ends the input, so a greeting without a newline cannot keep the
    // server waiting.
    ASSERT_EQ(::write(p.fds[1], greeting.data(), greeting.size()),
              static_cast<ssize_t>(greeting.size()));
    ::shutdown(p.fds[1], SHUT_WR);
    EXPECT_FALSE(accept_handshake(p.fds[0], "token"));
    char c = 0;
    // -1 with EAGAIN means the connection is open and empty; a closed peer would give 0.
    EXPECT_EQ(::recv(p.fds[1], &c, 1, MSG_DONTWAIT), -1);  // nothing was sent back
    EXPECT_EQ(errno, EAGAIN);
  }
}

}  // namespace
