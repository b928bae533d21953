#include "web/http/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <future>
#include <utility>
#include <vector>

#include "support/bombs.hpp"
#include "support/name_server.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"
#include "web/http/resolver.hpp"

namespace tavro_mox::web::http {
namespace {

using testing::Reply;
using testing::run;
using testing::TestServer;

// Sends a request and reads its whole body.
struct Fetched {
  // Holds the error when sending failed. A failure while reading the body does not show here.
  std::expected<Response, Error> response;
  // What arrived before the body ended or broke off; empty when there was no response.
  std::string body;
};

rt::Task<Fetched> fetch(Request request) {
  auto response = co_await request.send();
  if (!response) co_return Fetched{std::move(response), {}};
  std::string body;
  while (true) {
    auto piece = co_await response->chunk();
    // The first condition catches a failed read, the second the regular end of the body. Both
    // leave the loop the same way, so a body that breaks off midway comes back shortened and
    // without an error. Tests that need the error use read_bytes instead.
    if (!piece || !*piece) break;
    body += **piece;
  }
  co_return Fetched{std::move(response), std::move(body)};
}

// The ten seconds turn a server that never answers into a failed test instead of a stuck suite.
// The caller passes the trust, so a test can also fetch as a run other than the fixture's.
Fetched get_with(std::string url, const Trust& trust) {
  return run(
      fetch(shared_client().get(std::move(url)).timeout(std::chrono::seconds(10)).trust(trust)));
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What an earlier case of the suite let through (loopback among them) is not let through here.
    clear_outside_stand_ins();
    // This only makes the name resolve, and to a loopback address. It is the trust set on the next
    // line that allows requests to it.
    testing::map_to_loopback("site.test");
    entered = Trust::entered(site("/"));
  }
  std::string site(std::string_view path) const { return server.url_on("site.test", path); }
  // A GET of the run the user typed site.test's address for.
  Fetched get_url(std::string url) const { return get_with(std::move(url), entered); }

  TestServer server;
  // get_url reads this at each call, so a test that assigns it changes what its later fetches may
  // reach.
  Trust entered;
};

TEST_F(ClientTest, FetchesStatusHeadersAndBody) {
  // The two robots headers differ only in case. header_values has to gather both under one name
  // and keep the order in which they were sent.
  server.route("/page", Reply{.status = 203,
                              .headers = {{"content-type", "text/plain"},
                                          {"x-robots-tag", "noindex"},
                                          {"X-Robots-Tag", "nofollow"}},
                              .body = "hello"});
  auto got = get_url(site("/page?q=1"));
  ASSERT_TRUE(got.response.has_value()) << got.response.error().text();
  EXPECT_EQ(got.response->status(), 203);
  EXPECT_EQ(got.response->url().href(), site("/page?q=1"));
  EXPECT_EQ(got.response->header("Content-Type"), "text/plain");
  EXPECT_EQ(got.response->header_values("x-robots-tag"),
            (std::vector<std::string_view>{"noindex", "nofollow"}));
  EXPECT_EQ(got.response->content_length(), 5u);
  EXPECT_EQ(got.body, "hello");

  // The server's log shows what really went over the wire, such as the Host header, which must
  // carry the port because it is not the default one.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "q=1");
  EXPECT_EQ(seen[0].header("user-agent"), user_agent());
  EXPECT_EQ(seen[0].header("host"), fmt::format("site.test:{}", server.port()));
}

TEST_F(ClientTest, NineRedirectsAreFollowedAndTheTenthIsRefused) {
  // The chain is longer than the limit, so it cannot end by running out of redirects. Even hops
  // answer 307 and odd ones 301, which shows that both kinds count.
  for (int i = 0; i < 12; ++i) {
    server.route("/hop/" + std::to_string(i),
                 testing::redirect("/hop/" + std::to_string(i + 1), i % 2 ? 301 : 307));
  }
  server.route("/nine/9", Reply{.body = "landed"});
  // Nine redirects, from /nine/0 to /nine/8, lead to the page at /nine/9. Their locations are
  // absolute, while those of the /hop chain are relative, so both forms are resolved here.
  for (int i = 0; i < 9; ++i) {
    server.route("/nine/" + std::to_string(i),
                 testing::redirect(site("/nine/" + std::to_string(i + 1))));
  }

  auto nine = get_url(site("/nine/0"));
  ASSERT_TRUE(nine.response.has_value()) << nine.response.error().text();
  EXPECT_EQ(nine.response->status(), 200);
  EXPECT_EQ(nine.response->url().href(), site("/nine/9"));
  EXPECT_EQ(nine.body, "landed");

  auto ten = get_url(site("/hop/0"));
  ASSERT_FALSE(ten.response.has_value());
  EXPECT_EQ(ten.response.error().kind(), Error::Kind::redirect);
  EXPECT_NE(ten.response.error().text().find("too many redirects"), std::string::npos);
  // Reaching /hop/9 takes nine followed redirects. Its own answer is the tenth, which is refused
  // before /hop/10 is requested.
  EXPECT_EQ(server.hits("/hop/9"), 1u);
  EXPECT_EQ(server.hits("/hop/10"), 0u);
}

TEST_F(ClientTest, RedirectToALocalHostIsTheFinalResponse) {
  server.route("/inside", Reply{.body = "must not be reached"});
  // The targets carry this server's port, so that following one to loopback could show up in the
  // hit count of /inside.
  const std::string targets[] = {
      fmt::format("http://localhost:{}/inside", server.port()),
      fmt::format("http://printer.local:{}/inside", server.port()),
      fmt::format("http://[::1]:{}/inside", server.port()),
      fmt::format("http://127.0.0.1:{}/inside", server.port()),
  };
  for (const auto& target : targets) {
    server.route("/away", testing::redirect(target, 302));
    auto got = get_url(site("/away"));
    // Stopping is not an error: the caller gets the 302 itself, with url() still at /away and the
    // location header unchanged.
    ASSERT_TRUE(got.response.has_value()) << target << ": " << got.response.error().text();
    EXPECT_EQ(got.response->status(), 302) << target;
    EXPECT_EQ(got.response->url().href(), site("/away")) << target;
    EXPECT_EQ(got.response->header("location"), target);
  }
  EXPECT_EQ(server.hits("/inside"), 0u);
}

// Blocks that are not globally reachable although they are neither private nor loopback (a VPN
// resolver's fake addresses in 198.18/15, the reserved 240/4, the site-local fec0::/10, an
// IPv4-translated IPv6 address carrying a private one) end a redirect chain as a local host does:
// nothing is sent to them.
TEST_F(ClientTest, RedirectToAReservedBlockIsTheFinalResponse) {
  // The test server is not at these addresses, so there is no hit count to check. Getting the 307
  // back as a response, instead of a connection error or a timeout, is what shows that the
  // redirect was not followed. In the last host a9fe stands for 169.254 (a9 is 169, fe is 254),
  // the link-local block.
  for (const char* host : {"198.18.0.1", "198.19.255.254", "240.0.0.1", "255.255.255.255",
                           "[fec0::1]", "[::ffff:0:a9fe:a9fe]"}) {
    const std::string target = fmt::format("http://{}:{}/inside", host, server.port());
    server.route("/away", testing::redirect(target, 307));
    auto got = get_url(site("/away"));
    ASSERT_TRUE(got.response.has_value()) << target << ": " << got.response.error().text();
    EXPECT_EQ(got.response->status(), 307) << target;
    EXPECT_EQ(got.response->url().href(), site("/away")) << target;
  }
}

TEST_F(ClientTest, RedirectsWithinAnEnteredHostAreFollowedHoweverItIsWritten) {
  // Typed as an address literal or as a name, the entered host follows its own redirects, and
  // stops at one to another private host the same way.
  testing::map_to_loopback("other.test");
  server.route("/start", testing::redirect("/next"));
  server.route("/next", Reply{.body = "arrived"});
  server.route("/to-name", testing::redirect(server.url_on("other.test", "/next")));
  server.route("/to-literal",
               testing::redirect(fmt::format("http://[::1]:{}/next", server.port())));
  // Each typed URL ends in a slash, so appending "start" gives a full URL on the entered host.
  // Assigning entered in the loop replaces the trust of the fixture or of the previous round.
  for (const std::string& typed : {server.url("/"), site("/")}) {
    SCOPED_TRACE(typed);
    entered = Trust::entered(typed);
    auto followed = get_url(typed + "start");
    ASSERT_TRUE(followed.response.has_value()) << followed.response.error().text();
    EXPECT_EQ(followed.response->status(), 200);
    EXPECT_EQ(followed.body, "arrived");
    // Both targets lead to /next on the same port, so it is the different host alone that ends the
    // chain.
    for (const char* away : {"to-name", "to-literal"}) {
      auto stopped = get_url(typed + away);
      ASSERT_TRUE(stopped.response.has_value()) << away << ": " << stopped.response.error().text();
      EXPECT_EQ(stopped.response->status(), 302) << away;
      EXPECT_EQ(stopped.response->url().href(), typed + away);
    }
  }
}

TEST_F(ClientTest, PrivateNameIsRefusedBeforeAnyConnectionUntilEntered) {
  testing::map_to_loopback("intranet.test");
  server.route("/", Reply{.body = "inside"});
  const std::string sentence =
      "intranet.test resolves only to private or local addresses, which this app does not fetch "
      "unless you entered the host yourself";

  // entered covers site.test but not intranet.test, although both names map to loopback: trust
  // follows the host that was typed, not the address behind it.
  auto refused = get_url(server.url_on("intranet.test", "/"));
  ASSERT_FALSE(refused.response.has_value());
  EXPECT_TRUE(refused.response.error().is_connect());
  EXPECT_NE(refused.response.error().text().find(sentence), std::string::npos)
      << refused.response.error().text();
  EXPECT_EQ(describe_error(refused.response.error()).verdict, "local");
  // This has to stand before the later fetches, which add to the log. An empty log shows that the
  // refusal came before any request was sent.
  EXPECT_TRUE(server.requests().empty());

  // A redirect from an entered host does not carry the refusal away either: as with a redirect
  // to a local address, the redirect itself is the answer.
  server.route("/hop", testing::redirect(server.url_on("intranet.test", "/")));
  auto via_redirect = get_url(site("/hop"));
  ASSERT_TRUE(via_redirect.response.has_value()) << via_redirect.response.error().text();
  EXPECT_EQ(via_redirect.response->status(), 302);
  EXPECT_EQ(via_redirect.response->url().href(), site("/hop"));
  EXPECT_EQ(server.hits("/"), 0u);

  // The host is entered in capitals and fetched in lower case, so the comparison must ignore case.
  // Of the three fetches in this test that aim at the page, only this one reaches it, hence
  // exactly one hit.
  auto typed = get_with(server.url_on("intranet.test", "/"),
                        Trust::entered(server.url_on("INTRANET.test", "/")));
  ASSERT_TRUE(typed.response.has_value()) << typed.response.error().text();
  EXPECT_EQ(typed.body, "inside");
  EXPECT_EQ(server.hits("/"), 1u);
}

TEST_F(ClientTest, PrivateAddressLiteralIsRefusedUntilEntered) {
  server.route("/", Reply{.body = "loopback"});
  // A literal needs no name lookup, yet the verdict is the same as for a name that resolves to a
  // private address.
  auto refused = get_url(server.url("/"));
  ASSERT_FALSE(refused.response.has_value());
  EXPECT_EQ(describe_error(refused.response.error()).verdict, "local");
  EXPECT_TRUE(server.requests().empty());

  auto typed = get_with(server.url("/"), Trust::entered(server.url("/")));
  ASSERT_TRUE(typed.response.has_value()) << typed.response.error().text();
  EXPECT_EQ(typed.body, "loopback");
}

TEST_F(ClientTest, TrustCoversTheOriginTypedForTheRunAlone) {
  // The user typed an address on loopback; a page there redirects to another port of the same
  // host, where another local service listens.
  TestServer other;
  other.route("/secret", Reply{.body = "another service"});
  server.route("/page", Reply{.body = "the page"});
  server.route("/to-port", testing::redirect(other.url_on("site.test", "/secret")));
  server.route("/to-literal-port", testing::redirect(other.url("/secret")));
  for (const std::string& typed : {server.url("/"), site("/")}) {
    SCOPED_TRACE(typed);
    entered = Trust::entered(typed);
    EXPECT_EQ(get_url(typed + "page").body, "the page");
    for (const char* away : {"to-port", "to-literal-port"}) {
      auto stopped = get_url(typed + away);
      ASSERT_TRUE(stopped.response.has_value()) << stopped.response.error().text();
      EXPECT_EQ(stopped.response->status(), 302) << away;
    }
    // Asking for the other port directly fails with an error, whereas a redirect to it comes back
    // as a plain 302. The difference is that here there is no earlier response to hand to the
    // caller.
    EXPECT_FALSE(get_url(other.url_on("site.test", "/secret")).response.has_value());
    // Another run (nothing typed for it) does not inherit the trust.
    auto later = get_with(typed + "page", Trust{});
    ASSERT_FALSE(later.response.has_value());
    EXPECT_EQ(describe_error(later.response.error()).verdict, "local");
  }
  // Counted after both rounds, so it covers every redirect and every direct attempt above.
  EXPECT_EQ(other.hits("/secret"), 0u);
}

TEST_F(ClientTest, ARunKeepsToTheAddressItsEnteredNameFirstHad) {
  testing::NameServer dns;
  // Lookups go to a name server owned by the test, so that the answer for one name can change
  // between two fetches.
  set_name_servers(dns.servers());
  dns.answer("moving.test", "127.0.0.1");
  server.route("/page", Reply{.body = "first address"});
  entered = Trust::entered(server.url_on("moving.test", "/"));
  // The first fetch settles the address. entered is not assigned again before the second one,
  // because a new Trust would stand for a new run.
  EXPECT_EQ(get_url(server.url_on("moving.test", "/page")).body, "first address");
  // The name now points elsewhere (nothing listens on 127.0.0.2): the run stays where it was.
  dns.answer("moving.test", "127.0.0.2");
  EXPECT_EQ(get_url(server.url_on("moving.test", "/page")).body, "first address");
  EXPECT_EQ(server.hits("/page"), 2u);
  // dns is destroyed when the test ends, so the setting made above must not outlive it. The checks
  // before this line are EXPECTs, which do not leave the test, so it is reached even after one of
  // them fails.
  set_name_servers("");
}

TEST_F(ClientTest, FailuresAreDescribed) {
  const std::string closed = fmt::format("http://site.test:{}/", testing::closed_port());
  // Trust is bound to the port, so this origin has to be entered on its own. With the fixture's
  // trust the request would be refused as local, which also counts as a connect error, and the
  // closed port would never be tried.
  auto nothing = get_with(closed, Trust::entered(closed));
  ASSERT_FALSE(nothing.response.has_value());
  EXPECT_TRUE(nothing.response.error().is_connect()) << nothing.response.error().text();
  EXPECT_EQ(describe_error(nothing.response.error()).wording, "nothing answers at that address");

  // The server waits 400 ms and the request below allows 100 ms, so the timeout comes first by a
  // wide margin.
  server.route("/slow", Reply{.body = "late", .delay = std::chrono::milliseconds(400)});
  auto slow = run(fetch(
      shared_client().get(site("/slow")).timeout(std::chrono::milliseconds(100)).trust(entered)));
  ASSERT_FALSE(slow.response.has_value());
  EXPECT_TRUE(slow.response.error().is_timeout()) << slow.response.error().text();
  EXPECT_EQ(describe_error(slow.response.error()).wording, "timed out");

  // Unusable URLs come back through the same result as network failures, told apart by their kind.
  // The first is not a URL at all; the other two parse but have a scheme other than http or https.
  for (const char* bad : {"not a url", "ftp://site.test/file", "file:///etc/passwd"}) {
    auto built = get_url(bad);
    ASSERT_FALSE(built.response.has_value()) << bad;
    EXPECT_EQ(built.response.error().kind(), Error::Kind::builder) << bad;
  }
}

TEST_F(ClientTest, RedirectsDropCredentialsAcrossOriginsAndTurnPostIntoGet) {
  testing::map_to_loopback("other.test");
  // Lets the redirect through although other.test is on loopback. Without it the 303 would be the
  // final response and the second request would never be made.
  stand_in_for_outside_service("other.test");  // another site on the web
  // A 303 asks for the location to be fetched with GET, so the JSON body must not be sent again.
  // Both hosts share one port; the name alone makes this a change of origin.
  server.route("/form", Reply{.status = 303,
                              .headers = {{"location", server.url_on("other.test", "/done")}}});
  server.route("/done", Reply{.body = "ok"});
  // Authorization and Cookie are dropped by name even though they are set through header().
  // X-Api-Key is not a standard credential header, so it is set through credential() to be treated
  // as one. X-Kept is the ordinary header that has to survive the redirect.
  auto got = run(fetch(shared_client()
                           .post(site("/form"))
                           .trust(entered)
                           .header("Authorization", "Bearer secret")
                           .header("Cookie", "session=secret")
                           .credential("X-Api-Key", "key-secret")
                           .header("X-Kept", "yes")
                           .json(R"({"a":1})")
                           .query({{"q", "a b&c"}})));
  ASSERT_TRUE(got.response.has_value()) << got.response.error().text();
  EXPECT_EQ(got.body, "ok");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer secret");
  // The space becomes + and the ampersand %26; left as it is, the ampersand would start a second
  // parameter.
  EXPECT_EQ(seen[0].query, "q=a+b%26c");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[0].header("x-api-key"), "key-secret");
  EXPECT_EQ(seen[1].header("authorization"), "");
  EXPECT_EQ(seen[1].header("cookie"), "");
  EXPECT_EQ(seen[1].header("x-api-key"), "");
  EXPECT_EQ(seen[1].header("x-kept"), "yes");
  EXPECT_TRUE(seen[1].body.empty());
}

TEST_F(ClientTest, HeadRangeAndLongChunkedBodies) {
  std::string big(300'000, 'x');
  // A body of one repeated letter would look the same with its pieces swapped. Every 997th byte
  // therefore gets a letter that varies with its position: a at 0, j at 997, s at 1994, b at 2991.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  // At 7000 bytes a chunk the body takes 43 chunks, 42 full ones and a last one of 6000, so the
  // client has to join many pieces.
  server.route("/big", Reply{.headers = {{"content-type", "text/plain"}},
                             .body = big,
                             .chunked = true,
                             .chunk_size = 7000});
  server.route("/file", Reply{.headers = {{"content-type", "text/plain"}}, .body = "0123456789"});

  auto chunked = get_url(site("/big"));
  ASSERT_TRUE(chunked.response.has_value()) << chunked.response.error().text();
  // A chunked answer does not announce its size, so the length must be absent rather than 0.
  EXPECT_FALSE(chunked.response->content_length().has_value());
  EXPECT_EQ(chunked.body, big);

  // A HEAD answer states the length of the body it leaves out, so the client must not wait for
  // those 10 bytes.
  auto head = run(fetch(shared_client().head(site("/file")).trust(entered)));
  ASSERT_TRUE(head.response.has_value()) << head.response.error().text();
  EXPECT_EQ(head.response->status(), 200);
  EXPECT_EQ(head.response->header("content-length"), "10");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(server.requests().back().method, "HEAD");

  // Both ends of a byte range are inclusive, so 2-4 is three bytes: "234".
  auto range =
      run(fetch(shared_client().get(site("/file")).header("Range", "bytes=2-4").trust(entered)));
  ASSERT_TRUE(range.response.has_value()) << range.response.error().text();
  EXPECT_EQ(range.response->status(), 206);
  EXPECT_EQ(range.body, "234");
}

// The descriptors of this process connected to 127.0.0.1:`port`, each with whether it closes
// on exec.
std::vector<std::pair<int, bool>> connections_to(std::uint16_t port) {
  // Looks through the process's own descriptor table. Connections accepted by a server in this
  // same process do not match, because their peer port is the client's, not the server's.
  std::vector<std::pair<int, bool>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    // Skips entries whose name does not start with a number.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // getpeername fails for files, pipes and unconnected sockets, the directory handle of this
    // very loop among them. The family is checked before the port is read, since the port field is
    // only meaningful for an IPv4 address, and ntohs is needed because the port is in network byte
    // order.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0
        || peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
      continue;
    found.emplace_back(fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return found;
}

// A program started while a transfer runs (a browser opened on a link, the web engine's helpers)
// must not inherit its connection: it would hold the connection open after the transfer ends.
TEST_F(ClientTest, ConnectionsCloseOnExec) {
  // The answer's first chunk goes out and the rest waits, so the connection is open for certain
  // while the test looks.
  std::promise<void> release;
  // A shared_future can be copied into the callback and waited on repeatedly, once for each call;
  // a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  server.route("/held", Reply{.body = std::string(64 * 1024, 'z'),
                              .chunked = true,
                              .chunk_size = 16 * 1024,
                              .before_chunk = [released](std::size_t) { released.wait(); }});
  // The lambda captures nothing and takes its inputs by value, so they live in the coroutine's own
  // frame and stay valid across each suspension.
  const auto during = run([](std::string url, Trust trust,
                             std::uint16_t port) -> rt::Task<std::vector<std::pair<int, bool>>> {
    auto request = shared_client().get(std::move(url));
    request.trust(std::move(trust));
    auto response = co_await request.send();
    // An empty list also stands for a failed request, and the ASSERT below then fails instead of
    // passing with nothing checked.
    if (!response) co_return std::vector<std::pair<int, bool>>{};
    // Looks while response is still alive and its body unread, so the connection is in use at this
    // moment.
    co_return connections_to(port);
  }(site("/held"), entered, server.port()));
  // Releases the server before the checks, so that the held answer can finish whatever they find.
  release.set_value();
  ASSERT_FALSE(during.empty()) << "no connection to the server while its answer was open";
  for (const auto& [fd, cloexec] : during) EXPECT_TRUE(cloexec) << "descriptor " << fd;
}

TEST_F(ClientTest, ReadBytesStopsAtItsLimit) {
  server.route("/big", Reply{.body = std::string(500'000, 'z'), .chunked = true});
  auto got = run([](std::string url, Trust trust) -> rt::Task<std::expected<std::string, Error>> {
    auto request = shared_client().get(std::move(url));
    request.trust(std::move(trust));
    auto response = co_await request.send();
    if (!response) co_return std::unexpected(response.error());
    // Reaching the reader's own limit is a success: 1000 bytes of the 500,000 come back, without
    // an error. Compare read_limited, which also sets a limit on the request.
    co_return co_await read_bytes(std::move(*response), 1000);
  }(site("/big"), entered));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, std::string(1000, 'z'));
}

// Reads up to `read` bytes of the body of a GET whose limit is `limit`.
rt::Task<std::expected<std::string, Error>> read_limited(std::string url, std::size_t limit,
                                                         std::size_t read, Trust trust) {
  Request request = shared_client().get(std::move(url));
  request.trust(std::move(trust));
  // This limit belongs to the request and ends the body with an error when the reader wants more.
  // The count given to read_bytes below only says where the reader stops by itself.
  request.body_limit(limit);
  auto response = co_await request.send();
  if (!response) co_return std::unexpected(response.error());
  co_return co_await read_bytes(std::move(*response), read);
}

TEST_F(ClientTest, BodiesEndAtTheReadersLimitAfterDecoding) {
  // 64 MiB, or 67,108,864 bytes after decoding. It has to be at least kBodyLimit, or the full-size
  // read below would come up short.
  constexpr std::size_t kDecoded = 64u << 20;
  server.route("/gzip", Reply{.headers = {{"content-encoding", "gzip"}},
                              .body = testing::gzip_of(kDecoded)});
  server.route(
      "/br", Reply{.headers = {{"content-encoding", "br"}}, .body = testing::brotli_of(kDecoded)});
  // Sent uncompressed and 1000 bytes past the limit, to show that the limit holds without any
  // decoding and that the message then leaves out the words about decompression.
  server.route("/plain", Reply{.body = std::string(kBodyLimit + 1000, 'z'), .chunked = true});
  const struct {
    const char* path;
    std::string past_the_limit;
  } cases[] = {
      {"/gzip", "body larger than 1000 bytes after decompression"},
      {"/br", "body larger than 1000 bytes after decompression"},
      {"/plain", "body larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A reader that stops at its limit gets all of it.
    auto whole = run(read_limited(site(c.path), kBodyLimit, kBodyLimit, entered));
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_EQ(whole->size(), kBodyLimit);
    // One that reads on is told why the body ended there.
    auto past = run(read_limited(site(c.path), 1000, 2000, entered));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().cause(), c.past_the_limit);
    EXPECT_EQ(past.error().kind(), Error::Kind::body);
  }
}

TEST_F(ClientTest, WithoutDecodingTheBodyComesAsSent) {
  // Kept in a variable because the compressed bytes are both what the server sends and what the
  // client must return.
  const std::string bomb = testing::brotli_of(64u << 20);
  server.route("/br", Reply{.headers = {{"content-encoding", "br"}}, .body = bomb});
  auto got = run([](std::string url, Trust trust) -> rt::Task<std::expected<std::string, Error>> {
    Request request = shared_client().get(std::move(url));
    request.without_decoding().trust(std::move(trust));
    auto response = co_await request.send();
    if (!response) co_return std::unexpected(response.error());
    // The limit applies to the bytes as sent, so the compressed form has to fit within kBodyLimit
    // for the comparison below to hold.
    co_return co_await read_bytes(std::move(*response), kBodyLimit);
  }(site("/br"), entered));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, bomb);
}

TEST_F(ClientTest, OverlongHeadersAreNamed) {
  // The overlong value sits in the location header here, so the size error has to come up before
  // the redirect is acted on. The second route shows the same for a header with no meaning to the
  // client.
  server.route("/long-location", testing::redirect("/" + std::string(200'000, 'a')));
  server.route("/long-header", Reply{.headers = {{"x-filler", std::string(200'000, 'b')}}});
  for (const char* path : {"/long-location", "/long-header"}) {
    SCOPED_TRACE(path);
    auto got = get_url(site(path));
    ASSERT_FALSE(got.response.has_value());
    // Compares cause() in full, so the caller is told about the header size and not given a
    // general transfer failure.
    EXPECT_EQ(got.response.error().cause(), "response headers too large");
  }
}

}  // namespace
}  // namespace tavro_mox::web::http
