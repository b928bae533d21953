// Google sign-in over the loopback redirect: the encodings and the consent URL, then whole
// flows with a fake browser that follows the consent URL back to the listener, a loopback token
// endpoint, and the keychain.

#include "search_console/sign_in.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "gsc_fixture.hpp"

namespace tavro_mox::search_console {
namespace {

using testing::Reply;

TEST(SignInEncodings, Base64UrlPercentAndQueryComponents) {
  const unsigned char bytes[] = {0xFB, 0xFF, 0xBF, 0x00, 0x01};
  EXPECT_EQ(base64url({bytes, 0}), "");
  EXPECT_EQ(base64url({bytes, 1}), "-w");
  EXPECT_EQ(base64url({bytes, 2}), "-_8");
  EXPECT_EQ(base64url({bytes, 3}), "-_-_");
  EXPECT_EQ(base64url({bytes, 5}), "-_-_AAE");

  EXPECT_EQ(percent_encode("aZ09-._~ /?&=\u00e9"), "aZ09-._~%20%2F%3F%26%3D%C3%A9");
  EXPECT_EQ(decode_component("4%2F0Ab+x"), "4/0Ab x");
  EXPECT_EQ(decode_component("%zz%4%41%c3%a9%FF"), "%zz%4A\u00e9\uFFFD");

  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const Pkce a = make_pkce();
  const Pkce b = make_pkce();
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_EQ(make_state().size(), 22u);
  EXPECT_NE(make_state(), make_state());
}

TEST(SignInEncodings, ConsentUrl) {
  GoogleEndpoints google;
  EXPECT_EQ(consent_url(google, "id 1.apps", "http://127.0.0.1:5000", "chal", "st"),
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id%201.apps&redirect_uri="
            "http%3A%2F%2F127.0.0.1%3A5000&response_type=code&scope=https%3A%2F%2Fwww.googleapis."
            "com%2Fauth%2Fwebmasters.readonly&code_challenge=chal&code_challenge_method=S256&state="
            "st&access_type=offline&prompt=consent");
}

TEST(SignInEncodings, CallbackOutcomes) {
  struct Case {
    std::string target;
    // None: not this sign-in's callback, which the listener ignores.
    std::optional<std::expected<std::string, std::string>> outcome;
  };
  const std::vector<Case> cases = {
      {"/?code=abc&state=S", "abc"},
      {"/cb?state=S&code=4%2F0Ab+x", "4/0Ab x"},  // any path; only the query counts
      {"/?code=first&code=second&state=S", "second"},
      {"/?&&code=c&state=S&flag", "c"},
      {"/?code=c&state=S?extra", "c"},  // the query ends at a second "?"
      {"/?error=access_denied&code=c&state=S",
       std::unexpected(std::string("Google denied the request: access_denied"))},
      {"/?state=S", std::unexpected(std::string("Callback carried no authorization code."))},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/?code=c", std::nullopt},
      {"/?code=c&state=s", std::nullopt},
      {"/?code=c&state=S%20", std::nullopt},
      {"/?error=access_denied", std::nullopt},  // anyone can ask to end a sign-in this way
  };
  for (const Case& c : cases) EXPECT_EQ(callback_outcome(c.target, "S"), c.outcome) << c.target;
}

TEST(SignInEncodings, RequestHeadsAreJudgedOnceWhole) {
  struct Case {
    std::string received;
    bool whole;
    std::optional<std::string_view> target;
  };
  const std::vector<Case> cases = {
      {"GET /?code=c&st", false, std::nullopt},  // the first of two writes
      {"GET /?code=c&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n", false, "/?code=c&state=S"},
      {"GET /?code=c&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true, "/?code=c&state=S"},
      {"GET /x HTTP/1.0\n\n", true, "/x"},
      {"GET\r\n\r\n", true, ""},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(head_complete(c.received), c.whole) << c.received;
    EXPECT_EQ(request_target(c.received), c.target) << c.received;
  }
}

TEST(SignInEncodings, ListenerReplies) {
  const std::string connected =
      "<h2>Connected.</h2><p>You can close this tab and return to Tavro Mox.</p>";
  EXPECT_EQ(connected.size(), 73u);
  EXPECT_EQ(listener_reply("200 OK", connected),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 73\r\n"
            "Connection: close\r\n\r\n"
                + connected);
  EXPECT_EQ(listener_reply("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            "0\r\nConnection: close\r\n\r\n");
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request over a fresh connection to 127.0.0.1:`port`: the whole reply, or none when the
// connection is refused or dropped unanswered (a listener that closes with connections still
// waiting resets them). A target holding "{split}" is sent in two writes, cut there; the second
// goes once the listener has had a while to answer the first half, so a listener that reads only
// once answers the half request.
std::optional<std::string> visit(std::uint16_t port, const std::string& target) {
  const int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (const auto cut = request.find("{split}"); cut != std::string::npos) {
    (void)::send(fd, request.data(), cut, MSG_NOSIGNAL);
    pollfd answered{fd, POLLIN, 0};
    (void)::poll(&answered, 1, 500);
    request.erase(0, cut + 7);
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  ::close(fd);
  if (reply.empty()) return std::nullopt;
  return reply;
}

// Plays the user's browser: when asked to open the consent URL it reads the redirect address
// and the state from it and, on a thread of its own, sends the listed requests to the listener
// ("{state}" stands for this sign-in's state). The target "{idle}" opens a connection that sends
// nothing and stays open until the list is done.
class FakeBrowser {
 public:
  explicit FakeBrowser(std::vector<std::string> targets) : targets_(std::move(targets)) {}
  ~FakeBrowser() { finish(); }

  OpenBrowser opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      const std::lock_guard lock(mutex_);
      consent = url;
      auto query = query_pairs(url);
      redirect_uri = query["redirect_uri"];
      state = query["state"];
      challenge = query["code_challenge"];
      port =
          static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1)));
      thread_ = std::thread([this] {
        std::vector<int> idle;
        for (std::string target : targets_) {
          if (target == "{idle}") {
            idle.push_back(connect_to(port));
            continue;
          }
          if (const auto at = target.find("{state}"); at != std::string::npos) {
            target.replace(at, 7, state);
          }
          replies.push_back(visit(port, target));
        }
        for (const int fd : idle) ::close(fd);
      });
      return {};
    };
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

  std::string consent, redirect_uri, state, challenge;
  std::uint16_t port = 0;
  std::vector<std::optional<std::string>> replies;

 private:
  std::vector<std::string> targets_;
  std::mutex mutex_;
  std::thread thread_;
};

constexpr std::string_view kConnected =
    "<h2>Connected.</h2><p>You can close this tab and return to Tavro Mox.</p>";

class SignIn : public GscTest {
 protected:
  SignIn() {
    google.route("/token", Reply{.headers = {{"content-type", "application/json"}},
                                 .body = R"({"access_token": "first-access", "expires_in": 3599,
                                             "refresh_token": "1//refresh", "token_type": "Bearer"})"});
  }

  std::expected<void, std::string> sign_in_with(FakeBrowser& browser) {
    Services s = services();
    s.open_browser = browser.opener();
    auto result = run(sign_in(s, run(connection(s, 7))));
    browser.finish();
    return result;
  }

  static std::string page(std::string_view body) { return listener_reply("200 OK", body); }
};

TEST_F(SignIn, ACallbackWithTheRightStateConnects) {
  settings.client_id = "  client-id  ";
  FakeBrowser browser({"/favicon.ico", "/?state={state}&code=4%2F0Ab+x&scope=x"});
  ASSERT_TRUE(sign_in_with(browser));

  EXPECT_TRUE(browser.consent.starts_with(
      "https://accounts.test/o/oauth2/v2/auth?client_id=client-id&redirect_uri=http%3A%2F%2F127."
      "0.0.1%3A"))
      << browser.consent;
  EXPECT_EQ(browser.redirect_uri, "http://127.0.0.1:" + std::to_string(browser.port));
  ASSERT_EQ(browser.replies.size(), 2u);
  EXPECT_EQ(browser.replies[0], listener_reply("404 Not Found", ""));
  EXPECT_EQ(browser.replies[1],
            page("<h2>Connected.</h2><p>You can close this tab and return to Tavro Mox.</p>"));

  // The code went to the token endpoint with the verifier of the challenge the browser saw.
  ASSERT_EQ(google.requests().size(), 1u);
  std::map<std::string, std::string> sent = query_pairs("?" + google.requests()[0].body);
  EXPECT_EQ(sent["code"], "4/0Ab x");
  EXPECT_EQ(sent["client_id"], "client-id");
  EXPECT_EQ(sent["grant_type"], "authorization_code");
  EXPECT_EQ(sent["redirect_uri"], browser.redirect_uri);
  EXPECT_EQ(pkce_challenge(sent["code_verifier"]), browser.challenge);
  EXPECT_TRUE(
      google.requests()[0].body.starts_with("client_id=client-id&client_secret=client-"
                                            "secret&code=4%2F0Ab+x&code_verifier="));

  EXPECT_EQ(item("gsc_refresh_token"), "1//refresh");
  EXPECT_EQ(AccessTokens::instance().lookup("gsc_refresh_token", now_seconds()), "first-access");
  // The listener took its one callback and is gone.
  EXPECT_EQ(visit(browser.port, "/?code=again&state=" + browser.state), std::nullopt);
}

TEST_F(SignIn, RequestsWithoutThisSignInsStateAreIgnored) {
  // Any local program can reach the listener; only the callback with the state the consent URL
  // carried ends the wait, whatever came before it.
  FakeBrowser browser({"/?code=c&state=forged", "/", "/?error=access_denied&state=forged",
                       "/?code=evil", "/?code=4%2F0Ab&state={state}"});
  ASSERT_TRUE(sign_in_with(browser));
  ASSERT_EQ(browser.replies.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(browser.replies[i], listener_reply("404 Not Found", "")) << i;
  }
  EXPECT_EQ(browser.replies[4],
            page("<h2>Connected.</h2><p>You can close this tab and return to Tavro Mox.</p>"));
  ASSERT_EQ(google.requests().size(), 1u);
  EXPECT_EQ(query_pairs("?" + google.requests()[0].body)["code"], "4/0Ab");
  EXPECT_EQ(item("gsc_refresh_token"), "1//refresh");
}

TEST_F(SignIn, TheCallbackWithTheRightStateEndsTheFlowWithWhatItCarries) {
  struct Case {
    std::string target;
    std::string sentence;
    std::string shown;  // the sentence as the page shows it
  };
  const std::vector<Case> cases = {
      {"/?state={state}", "Callback carried no authorization code.",
       "Callback carried no authorization code."},
      {"/?error=%3Cb%3E%26co&code=c&state={state}", "Google denied the request: <b>&co",
       "Google denied the request: &lt;b&gt;&amp;co"},
  };
  for (const Case& c : cases) {
    FakeBrowser browser({c.target, "/?code=c&state={state}"});
    EXPECT_EQ(sign_in_with(browser).error(), c.sentence) << c.target;
    ASSERT_EQ(browser.replies.size(), 2u);
    EXPECT_EQ(browser.replies[0], page("<h2>Not connected.</h2><p>" + c.shown + "</p>"));
    // Whether it comes while the listener is closing or after, a second callback ends nothing.
    EXPECT_NE(browser.replies[1], page(kConnected));
    EXPECT_TRUE(!browser.replies[1] || browser.replies[1] == listener_reply("404 Not Found", ""));
    EXPECT_EQ(visit(browser.port, "/?code=c&state=" + browser.state), std::nullopt)
        << "the listener is closed once the flow has ended";
  }
  EXPECT_EQ(google.requests().size(), 0u);
  EXPECT_EQ(item("gsc_refresh_token"), std::nullopt);
}

TEST_F(SignIn, IdleConnectionsDoNotHoldUpTheCallback) {
  // More idle connections than the listener serves at once (another local user can open them):
  // the callback still gets its place.
  std::vector<std::string> targets(40, "{idle}");
  targets.emplace_back("/?code=c&state={state}");
  FakeBrowser browser(std::move(targets));
  Services s = services();
  s.open_browser = browser.opener();
  s.sign_in_wait = std::chrono::seconds(20);  // a listener stuck on the idle one ends here
  ASSERT_TRUE(run(sign_in(s, run(connection(s, 7)))));
  browser.finish();
  ASSERT_EQ(browser.replies.size(), 1u);
  EXPECT_EQ(browser.replies[0],
            page("<h2>Connected.</h2><p>You can close this tab and return to Tavro Mox.</p>"));
}

TEST_F(SignIn, ACallbackSplitOverTwoWritesIsReadWhole) {
  FakeBrowser browser({"/?code=c&st{split}ate={state}"});
  ASSERT_TRUE(sign_in_with(browser));
  ASSERT_EQ(browser.replies.size(), 1u);
  EXPECT_EQ(browser.replies[0],
            page("<h2>Connected.</h2><p>You can close this tab and return to Tavro Mox.</p>"));
  EXPECT_EQ(item("gsc_refresh_token"), "1//refresh");
}

TEST_F(SignIn, ASlowBrowserTimesOut) {
  FakeBrowser browser({});
  Services s = services();
  s.open_browser = browser.opener();
  s.sign_in_wait = std::chrono::milliseconds(50);
  EXPECT_EQ(run(sign_in(s, run(connection(s, 0)))).error(),
            "Timed out waiting for Google sign-in.");
  browser.finish();
  EXPECT_EQ(visit(browser.port, "/?code=late&state=" + browser.state), std::nullopt);
}

TEST_F(SignIn, FailuresBeforeAndAfterTheCallback) {
  Services s = services();
  settings.client_secret = " ";
  EXPECT_EQ(run(sign_in(s, run(connection(s, 0)))).error(),
            "Add your Google OAuth client id and secret in Settings first.");
  settings.client_secret = "client-secret";

  s.open_browser = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Launcher xdg-open failed with exit status 3"));
  };
  EXPECT_EQ(run(sign_in(s, run(connection(s, 0)))).error(),
            "Could not open the browser for Google sign-in: Launcher xdg-open failed with exit "
            "status 3");

  google.route("/token", Reply{.headers = {{"content-type", "application/json"}},
                               .body = R"({"access_token": "a", "refresh_token": ""})"});
  FakeBrowser no_refresh({"/?code=c&state={state}"});
  EXPECT_EQ(sign_in_with(no_refresh).error(),
            "Google returned no refresh token. Remove the app from your Google account's "
            "third-party access and connect again.");
  EXPECT_EQ(item("gsc_refresh_token"), std::nullopt);

  google.route("/token",
               Reply{.status = 400,
                     .headers = {{"content-type", "application/json"}},
                     .body = R"({"error": "invalid_grant", "error_description": "Bad code."})"});
  FakeBrowser refused({"/?code=c&state={state}"});
  EXPECT_EQ(sign_in_with(refused).error(), "Google rejected the token request (400): Bad code.");
}

TEST_F(SignIn, AKeychainThatRefusesKeepsNothing) {
  store_token("gsc_refresh_token", "earlier");
  keychain->set_fault([](tavro::platform::keychain::MemoryKeychain::Op op, std::string_view) {
    return op == tavro::platform::keychain::MemoryKeychain::Op::store
               ? std::optional(tavro::platform::keychain::Error::no_storage_access("no service"))
               : std::nullopt;
  });
  FakeBrowser browser({"/?code=c&state={state}"});
  EXPECT_EQ(sign_in_with(browser).error(),
            "Connected to Google, but the refresh token could not be saved (could not write to the "
            "Keychain: Couldn't access platform secure storage: no service). You would have to "
            "reconnect on every launch, so the connection was not kept.");
  EXPECT_EQ(item("gsc_refresh_token"), "earlier");
  EXPECT_EQ(AccessTokens::instance().expiry("gsc_refresh_token"), std::nullopt);
}

// The refresh token in the real Secret Service (scripts/with-keyring), under a per-project
// account of its own so that parallel runs never share it.
TEST_F(SignIn, TheRefreshTokenLivesInTheSecretService) {
  const char* flag = std::getenv("TAVRO_TEST_SECRET_SERVICE");
  if (flag == nullptr || std::string_view(flag) != "1") {
    FAIL() << "this case needs a running Secret Service: run it under scripts/with-keyring";
  }
  tavro::platform::keychain::install(nullptr);
  settings.per_project = true;
  const std::int64_t project = 7'000'000 + ::getpid();
  FakeBrowser browser({"/?code=c&state={state}"});
  Services s = services();
  s.open_browser = browser.opener();
  const GscConnection conn = run(connection(s, project));
  ASSERT_TRUE(run(sign_in(s, conn)));
  browser.finish();
  EXPECT_EQ(app::keychain_get(conn.key), "1//refresh");
  EXPECT_TRUE(status(s.keychain, conn).connected);
  ASSERT_TRUE(forget_token(s.keychain, conn.key));
  EXPECT_EQ(app::keychain_get(conn.key), "");
}

}  // namespace
}  // namespace tavro_mox::search_console
