#include "web/http/guard.hpp"

#include <gtest/gtest.h>

#include "support/name_server.hpp"
#include "web/http/client.hpp"
#include "web/http/resolver.hpp"

namespace tavro_mox::web::http {
namespace {

asio::ip::address ip(const char* text) {
  return asio::ip::make_address(text);
}

TEST(AddressRule, PrivateAndLocalBlocks) {
  struct Case {
    const char* address;
    bool private_or_local;
  };
  const Case cases[] = {
      {"0.0.0.0", true},
      {"0.0.0.1", true},
      {"0.255.255.255", true},
      {"1.0.0.0", false},
      {"::127.0.0.1", true},
      {"::10.1.2.3", true},
      {"::8.8.8.8", false},
      {"::102:304", false},
      {"10.0.0.5", true},
      {"127.255.0.1", true},
      {"172.16.0.1", true},
      {"172.31.0.1", true},
      {"172.32.0.1", false},
      {"192.168.1.1", true},
      {"169.254.10.10", true},
      {"255.255.255.255", true},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"192.0.0.8", true},
      {"192.0.2.1", true},
      {"198.51.100.7", true},
      {"203.0.113.9", true},
      {"8.8.8.8", false},
      {"224.0.0.1", false},
      {"::", true},
      {"::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", true},
      {"feff::1", true},
      {"ff00::1", false},
      {"fc00::1", true},
      {"fdff::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"2001:db8::1", false},
      {"ff02::1", false},
      {"2606:4700::1111", false},
      // IPv6 addresses that carry an IPv4 address are judged by it: NAT64, 6to4, Teredo (its
      // server's address, and its client's with every bit inverted).
      {"64:ff9b::a9fe:a9fe", true},
      {"64:ff9b::7f00:1", true},
      {"64:ff9b::808:808", false},
      {"64:ff9b:1::808:808", true},
      {"2002:a9fe:a9fe::1", true},
      {"2002:0a00:0001::", true},
      {"2002:808:808::1", false},
      {"2001:0:a9fe:a9fe::1", true},
      {"2001:0:808:808::80ff:fffe", true},
      {"2001:0:808:808::f7f7:f7f7", false},
      {"::ffff:169.254.169.254", true},
      {"2001:db8::a9fe:a9fe", false},
      // Blocks that are not globally reachable although they are neither private nor local:
      // benchmarking (the fake addresses of VPN resolvers) and the reserved 240/4; IPv4-translated
      // addresses are judged by the IPv4 address they carry.
      {"198.17.255.255", false},
      {"198.18.0.1", true},
      {"198.19.255.254", true},
      {"198.20.0.1", false},
      {"239.255.255.255", false},
      {"240.0.0.1", true},
      {"254.1.2.3", true},
      {"::ffff:0:169.254.169.254", true},
      {"::ffff:0:127.0.0.1", true},
      {"::ffff:0:198.18.0.1", true},
      {"::ffff:0:8.8.8.8", false},
      {"::ffff:198.18.0.1", true},
      {"64:ff9b::f000:1", true},
      {"2002:c612:1::1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_private_or_local(ip(c.address)), c.private_or_local) << c.address;
  }
}

TEST(AddressRule, LocalHosts) {
  struct Case {
    const char* host;
    bool local;
  };
  const Case cases[] = {
      {"localhost", true},
      {"localhost.", true},
      {"printer.local.", true},
      {"127.0.0.1.", true},
      {"[::127.0.0.1]", true},
      {"0.1.2.3", true},
      {"LocalHost", true},
      {"api.localhost", true},
      {"printer.LOCAL", true},
      {"  [fe80::1]  ", true},
      {"[::1]", true},
      {"::1", true},
      {"10.0.0.5", true},
      {"[64:ff9b::a9fe:a9fe]", true},
      {"[2002:a9fe:a9fe::1]", true},
      {"8.8.8.8", false},
      {"[2001:4860::1]", false},
      {"localhost.example.com", false},
      {"example.com", false},
      {"local", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_host(c.host), c.local) << c.host;
}

TEST(UrlHelpers, EnsureScheme) {
  EXPECT_EQ(ensure_scheme(""), "");
  EXPECT_EQ(ensure_scheme("  \t "), "");
  EXPECT_EQ(ensure_scheme("  http://example.com/a  "), "http://example.com/a");
  EXPECT_EQ(ensure_scheme("https://example.com"), "https://example.com");
  EXPECT_EQ(ensure_scheme(" example.com/page "), "https://example.com/page");
  EXPECT_EQ(ensure_scheme("HTTP://Example.com/"), "HTTP://Example.com/");
  EXPECT_EQ(ensure_scheme("localhost:8080/x"), "https://localhost:8080/x");
  EXPECT_EQ(ensure_scheme("example.com:443"), "https://example.com:443");
  EXPECT_EQ(ensure_scheme("127.0.0.1:8811"), "https://127.0.0.1:8811");
  EXPECT_EQ(ensure_scheme("site.test:8080?q=1"), "https://site.test:8080?q=1");
  // Another scheme is kept, to be refused, not read as a host name ("https://ftp://…").
  // So is one written without "//" or with nothing after the colon: no such text becomes a host
  // named "file", "ftp", "javascript" or "data".
  for (const char* other :
       {"ftp://127.0.0.1/x", "FTP://a.test/", "mailto:someone@example.com", "javascript:alert(1)",
        "file:///etc/passwd", "file:/etc/passwd", "ftp:/host/x", "javascript:", "javascript:/x",
        "data:", "data:,hello", "Data:text/html,x", "gopher:?x", "news:#x"}) {
    EXPECT_EQ(ensure_scheme(other), other);
    auto parsed = parse_absolute(ensure_scheme(other));
    ASSERT_FALSE(parsed.has_value()) << other;
    EXPECT_NE(parsed.error().find("only http and https addresses"), std::string::npos)
        << parsed.error();
  }
}

TEST(UrlHelpers, PathAndQuery) {
  EXPECT_EQ(path_and_query(*web::url::Url::parse("https://a.test/x/y?b=1&c")), "/x/y?b=1&c");
  EXPECT_EQ(path_and_query(*web::url::Url::parse("https://a.test/x?")), "/x?");
  EXPECT_EQ(path_and_query(*web::url::Url::parse("https://a.test")), "/");
}

TEST(RedirectPolicy, ChainLengthAndLocalTargets) {
  clear_outside_stand_ins();
  std::vector<web::url::Url> chain;
  for (int i = 0; i < 9; ++i)
    chain.push_back(*web::url::Url::parse("https://a.test/" + std::to_string(i)));
  const auto next = *web::url::Url::parse("https://a.test/next");
  EXPECT_EQ(redirect_policy(next, chain), RedirectAction::follow);
  chain.push_back(*web::url::Url::parse("https://a.test/9"));
  EXPECT_EQ(redirect_policy(next, chain), RedirectAction::error);

  chain.erase(chain.begin() + 1, chain.end());
  for (const char* target : {"http://localhost:8123/x", "http://printer.local/", "http://[::1]:9/",
                             "http://127.0.0.1/", "http://192.168.0.1/admin",
                             "http://[64:ff9b::a9fe:a9fe]/", "http://[2002:a9fe:a9fe::1]/"}) {
    EXPECT_EQ(redirect_policy(*web::url::Url::parse(target), chain), RedirectAction::stop)
        << target;
  }
  EXPECT_EQ(redirect_policy(*web::url::Url::parse("http://localhost.example.com/"), chain),
            RedirectAction::follow);
}

TEST(RedirectPolicy, TrustCoversTheEnteredOriginAlone) {
  clear_outside_stand_ins();
  const std::vector<web::url::Url> chain{*web::url::Url::parse("http://127.0.0.1:8080/")};
  const auto policy = [&chain](const char* next, const Trust& trust) {
    return redirect_policy(*web::url::Url::parse(next), chain, trust);
  };
  const Trust typed = Trust::entered(" http://127.0.0.1:8080/start ");
  EXPECT_EQ(policy("http://127.0.0.1:8080/next", typed), RedirectAction::follow);
  for (const char* other :
       {"http://127.0.0.1:47001/", "http://127.0.0.1/", "https://127.0.0.1:8080/",
        "http://localhost:8080/", "http://[::1]:8080/"}) {
    EXPECT_EQ(policy(other, typed), RedirectAction::stop) << other;
  }
  // Without a scheme the address is an https one.
  const Trust bare = Trust::entered("127.0.0.1:8080/start");
  EXPECT_EQ(policy("https://127.0.0.1:8080/next", bare), RedirectAction::follow);
  EXPECT_EQ(policy("http://127.0.0.1:8080/next", bare), RedirectAction::stop);
  // Nothing else counts as entered, however the text reads.
  const auto local = *web::url::Url::parse("http://127.0.0.1:8080/");
  for (const char* nothing : {"", "   ", "mailto:someone@example.com", "ftp://127.0.0.1:8080/"}) {
    EXPECT_FALSE(Trust::entered(nothing).covers(local)) << nothing;
  }
  EXPECT_FALSE(Trust{}.covers(local));
  EXPECT_TRUE(
      Trust::entered("http://[FE80::1]/").covers(*web::url::Url::parse("http://[fe80::1]:80/")));
}

web::url::Url at(const char* text) {
  return *web::url::Url::parse(text);
}

TEST(GuardedResolution, DropsPrivateAddressesUnlessEntered) {
  override_resolution("only-private.test", {ip("10.0.0.5")});
  override_resolution("mixed.test", {ip("10.0.0.5"), ip("93.184.216.34"), ip("fd00::7")});
  override_resolution("nothing.test", {});

  auto refused = resolve_guarded(at("http://only-private.test/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ResolveError::Kind::refused);
  EXPECT_EQ(refused.error().message,
            "only-private.test resolves only to private or local addresses, which this app does "
            "not fetch unless you entered the host yourself");

  auto mixed = resolve_guarded(at("http://mixed.test/"));
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(*mixed, std::vector<asio::ip::address>{ip("93.184.216.34")});

  auto nothing = resolve_guarded(at("http://nothing.test/"));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());

  const Trust trust = Trust::entered(" Only-Private.TEST/page ");
  auto entered = resolve_guarded(at("https://only-private.test/other"), trust);
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(*entered, std::vector<asio::ip::address>{ip("10.0.0.5")});
  // Another port of the name, and another run, are not entered.
  EXPECT_FALSE(resolve_guarded(at("https://only-private.test:8443/"), trust).has_value());
  EXPECT_FALSE(resolve_guarded(at("https://only-private.test/")).has_value());
  clear_resolution_overrides();
}

// The names asked through a name server on loopback, as the system resolver asks them.
struct NameServerCase : ::testing::Test {
  NameServerCase() { set_name_servers(dns.servers()); }
  ~NameServerCase() override { set_name_servers(""); }
  testing::NameServer dns;
};

TEST_F(NameServerCase, ARunKeepsToTheAddressesItsEnteredNameFirstHad) {
  // The user typed a name that resolved to a public address; while the run goes on, the name
  // moves to the cloud's metadata address (DNS rebinding). No connection is made here.
  dns.answer("rebind.test", "93.184.216.34");
  const Trust run = Trust::entered("http://rebind.test/");
  auto first = resolve_guarded(at("http://rebind.test/"), run);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, std::vector<asio::ip::address>{ip("93.184.216.34")});

  dns.answer("rebind.test", "169.254.169.254");
  auto later = resolve_guarded(at("http://rebind.test/robots.txt"), run);
  ASSERT_TRUE(later.has_value()) << later.error().message;
  EXPECT_EQ(*later, std::vector<asio::ip::address>{ip("93.184.216.34")});
  // A run that starts now finds the new answer, and a private one it did not have before
  // counts as private: refused unless that run's own first lookup found it.
  EXPECT_FALSE(resolve_guarded(at("http://rebind.test/")).has_value());
  const Trust next = Trust::entered("http://rebind.test/");
  auto own = resolve_guarded(at("http://rebind.test/"), next);
  ASSERT_TRUE(own.has_value()) << own.error().message;
  EXPECT_EQ(*own, std::vector<asio::ip::address>{ip("169.254.169.254")});
}

// A name that answers only addresses of a block that is not globally reachable is refused as
// a private one, before any connection.
TEST_F(NameServerCase, ANameOnAReservedBlockIsRefused) {
  for (const char* address : {"198.18.0.1", "198.19.255.254", "240.0.0.1", "255.255.255.255"}) {
    SCOPED_TRACE(address);
    dns.answer("reserved.test", address);
    auto resolved = resolve_guarded(at("http://reserved.test/"));
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, ResolveError::Kind::refused);
    EXPECT_EQ(resolved.error().message, refused_host_message("reserved.test"));
  }
  dns.answer("reserved.test", "198.20.0.1");  // just past 198.18/15
  EXPECT_TRUE(resolve_guarded(at("http://reserved.test/")).has_value());
}

// A stored monitor or schedule keeps what its name resolved to when the user entered it. A run
// made with that reach refuses the private answer of a name that was public then, believes a
// name that was private then, and learns the reach from its first lookup when none was kept.
TEST_F(NameServerCase, ARunOfAStoredAddressKeepsTheReachItsNameHadWhenEntered) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  dns.answer("rebind.test", "44.0.0.1");
  dns.answer("home.test", "192.168.1.20");
  EXPECT_EQ(reach_now("http://rebind.test:8090/", deadline), Reach::public_only);
  EXPECT_EQ(reach_now("home.test", deadline), Reach::private_network);
  EXPECT_EQ(reach_now("http://unknown.test/", deadline), Reach::unknown);  // no such name
  EXPECT_EQ(reach_now("http://10.1.2.3/", deadline), Reach::private_network);
  EXPECT_EQ(reach_now("https://[2606:4700::1]/", deadline), Reach::public_only);
  EXPECT_EQ(reach_now("ftp://rebind.test/", deadline), Reach::unknown);
  for (const Reach reach : {Reach::unknown, Reach::public_only, Reach::private_network}) {
    EXPECT_EQ(reach_from_word(reach_word(reach)), reach);
  }
  EXPECT_EQ(reach_from_word("elsewhere"), Reach::unknown);

  // Both names now answer the metadata address.
  dns.answer("rebind.test", "169.254.169.254");
  dns.answer("home.test", "169.254.169.254");
  struct Case {
    const char* url;
    Reach kept;
    bool fetched;
    Reach after;  // what the run tells its caller to keep
  };
  const Case cases[] = {
      {"http://rebind.test:8090/", Reach::public_only, false, Reach::public_only},
      {"http://home.test/", Reach::private_network, true, Reach::private_network},
      {"http://rebind.test:8090/", Reach::unknown, true, Reach::private_network},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.url << " kept as '" << reach_word(c.kept) << "'");
    const Trust run = Trust::entered(c.url, c.kept);
    EXPECT_EQ(run.reaches_private(at(c.url)), c.kept != Reach::public_only);
    auto resolved = resolve_guarded(at(c.url), run);
    EXPECT_EQ(resolved.has_value(), c.fetched);
    if (!resolved) {
      EXPECT_EQ(resolved.error().kind, ResolveError::Kind::refused);
      EXPECT_EQ(resolved.error().message,
                "rebind.test resolved to public addresses when you entered it and now resolves "
                "only to private or local ones, so it was not fetched");
    }
    EXPECT_EQ(run.reach(), c.after);
  }

  // Public then and public at the run's first lookup: the run keeps to that address.
  dns.answer("rebind.test", "44.0.0.2");
  const Trust run = Trust::entered("http://rebind.test:8090/", Reach::public_only);
  auto kept = resolve_guarded(at("http://rebind.test:8090/llms.txt"), run);
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(*kept, std::vector<asio::ip::address>{ip("44.0.0.2")});
  dns.answer("rebind.test", "169.254.169.254");
  auto again = resolve_guarded(at("http://rebind.test:8090/robots.txt"), run);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, std::vector<asio::ip::address>{ip("44.0.0.2")});
}

TEST(DescribeError, VerdictsInOrder) {
  struct Case {
    Error error;
    const char* verdict;
    const char* wording;
  };
  const Case cases[] = {
      {Error(Error::Kind::timeout, "error sending request", "operation timed out"), "unverified",
       "timed out"},
      {Error(Error::Kind::connect, "error sending request", refused_host_message("intranet.test")),
       "local", "resolves to a private or local address"},
      {Error(Error::Kind::request, "x", "PermissionDenied"), "local",
       "resolves to a private or local address"},
      {Error(Error::Kind::connect, "error sending request",
             "error trying to connect: dns error: failed to lookup address information: Name or "
             "service not known"),
       "dead", "the domain does not resolve"},
      {Error(Error::Kind::connect, "error sending request",
             "error trying to connect: Failed to connect to 127.0.0.1 port 9: Connection refused"),
       "dead", "nothing answers at that address"},
      {Error(Error::Kind::request, "error sending request", "Recv failure"), "unverified",
       "the request failed"},
  };
  for (const auto& c : cases) {
    auto d = describe_error(c.error);
    EXPECT_EQ(d.verdict, c.verdict) << c.error.text();
    EXPECT_EQ(d.wording, c.wording) << c.error.text();
  }
}

TEST(RequestStarters, Timeouts) {
  const auto u = *web::url::Url::parse("https://a.test/");
  using std::chrono::seconds;
  EXPECT_EQ(get(u, 0).timeout(), seconds(3));
  EXPECT_EQ(get(u, 2).timeout(), seconds(3));
  EXPECT_EQ(get(u, 20).timeout(), seconds(20));
  EXPECT_EQ(get(u, 500).timeout(), seconds(120));
  EXPECT_EQ(get_with_timeout("https://a.test/", 75).timeout(), seconds(75));
  EXPECT_EQ(get_with_timeout("https://a.test/", 1).timeout(), seconds(1));
  EXPECT_EQ(get(u, 5).method(), Method::get);
  EXPECT_EQ(get(u, 5).url(), "https://a.test/");
}

}  // namespace
}  // namespace tavro_mox::web::http
