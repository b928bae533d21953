#include "web/http/guard.hpp"

#include <gtest/gtest.h>

#include "web/http/client.hpp"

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
      {"0.0.0.0", true},          {"0.0.0.1", true},      {"0.255.255.255", true},
      {"1.0.0.0", false},         {"::127.0.0.1", true},  {"::10.1.2.3", true},
      {"::8.8.8.8", false},       {"::102:304", false},   {"10.0.0.5", true},
      {"127.255.0.1", true},      {"172.16.0.1", true},   {"172.31.0.1", true},
      {"172.32.0.1", false},      {"192.168.1.1", true},  {"169.254.10.10", true},
      {"255.255.255.255", true},  {"100.64.0.1", true},   {"100.127.255.255", true},
      {"100.128.0.1", false},     {"192.0.0.8", true},    {"192.0.2.1", true},
      {"198.51.100.7", true},     {"203.0.113.9", true},  {"8.8.8.8", false},
      {"224.0.0.1", false},       {"::", true},           {"::1", true},
      {"fe80::1", true},          {"febf::1", true},      {"fec0::1", false},
      {"fc00::1", true},          {"fdff::1", true},      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},  {"2001:db8::1", false}, {"ff02::1", false},
      {"2606:4700::1111", false},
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
}

TEST(UrlHelpers, PathAndQuery) {
  EXPECT_EQ(path_and_query(*web::url::Url::parse("https://a.test/x/y?b=1&c")), "/x/y?b=1&c");
  EXPECT_EQ(path_and_query(*web::url::Url::parse("https://a.test/x?")), "/x?");
  EXPECT_EQ(path_and_query(*web::url::Url::parse("https://a.test")), "/");
}

TEST(RedirectPolicy, ChainLengthAndLocalTargets) {
  forget_entered_hosts();  // an earlier case of the suite may have entered loopback
  std::vector<web::url::Url> chain;
  for (int i = 0; i < 9; ++i)
    chain.push_back(*web::url::Url::parse("https://a.test/" + std::to_string(i)));
  const auto next = *web::url::Url::parse("https://a.test/next");
  EXPECT_EQ(redirect_policy(next, chain), RedirectAction::follow);
  chain.push_back(*web::url::Url::parse("https://a.test/9"));
  EXPECT_EQ(redirect_policy(next, chain), RedirectAction::error);

  chain.erase(chain.begin() + 1, chain.end());
  for (const char* target : {"http://localhost:8123/x", "http://printer.local/", "http://[::1]:9/",
                             "http://127.0.0.1/", "http://192.168.0.1/admin"}) {
    EXPECT_EQ(redirect_policy(*web::url::Url::parse(target), chain), RedirectAction::stop)
        << target;
  }
  EXPECT_EQ(redirect_policy(*web::url::Url::parse("http://localhost.example.com/"), chain),
            RedirectAction::follow);
}

TEST(GuardedResolution, DropsPrivateAddressesUnlessEntered) {
  override_resolution("only-private.test", {ip("10.0.0.5")});
  override_resolution("mixed.test", {ip("10.0.0.5"), ip("93.184.216.34"), ip("fd00::7")});
  override_resolution("nothing.test", {});

  auto refused = resolve_guarded("only-private.test");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ResolveError::Kind::refused);
  EXPECT_EQ(refused.error().message,
            "only-private.test resolves only to private or local addresses, which this app does "
            "not fetch unless you entered the host yourself");

  auto mixed = resolve_guarded("mixed.test");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(*mixed, std::vector<asio::ip::address>{ip("93.184.216.34")});

  auto nothing = resolve_guarded("nothing.test");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());

  trust_entered_host(" Only-Private.TEST/page ");
  auto entered = resolve_guarded("only-private.test");
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(*entered, std::vector<asio::ip::address>{ip("10.0.0.5")});
  EXPECT_TRUE(is_entered_host("ONLY-PRIVATE.test"));
}

TEST(GuardedResolution, EnteredHostsNeedAHost) {
  trust_entered_host("");
  trust_entered_host("   ");
  trust_entered_host("mailto:someone@example.com");
  EXPECT_FALSE(is_entered_host(""));
  trust_entered_host("http://[FE80::1]/");
  EXPECT_TRUE(is_entered_host("[fe80::1]"));
  EXPECT_TRUE(is_entered_host("fe80::1"));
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
