// A Search Console connection: its keychain account, its status, the access-token cache and
// forgetting it.

#include "search_console/connection.hpp"

#include <gtest/gtest.h>

#include "gsc_fixture.hpp"

namespace tavro_mox::search_console {
namespace {

using nlohmann::json;

TEST(Connection, AccountAndProjectFollowTheMode) {
  struct Case {
    bool per_project;
    std::int64_t requested;
    std::string key;
    std::int64_t project_id;
  };
  // The suffix "_p" plus the id is used only when the mode is per project and the id is positive.
  // True with 7 gives "gsc_refresh_token_p7" and project 7; true with 0 or -3 falls back to the
  // shared account and project 0, while per_project itself stays true.
  for (const Case& c :
       {Case{false, 7, "gsc_refresh_token", 0}, Case{true, 7, "gsc_refresh_token_p7", 7},
        Case{true, 0, "gsc_refresh_token", 0}, Case{true, -3, "gsc_refresh_token", 0}}) {
    const GscConnection conn = connection_of({" id ", "secret", c.per_project}, c.requested);
    EXPECT_EQ(conn.key, c.key) << c.per_project << " " << c.requested;
    EXPECT_EQ(conn.project_id, c.project_id) << c.per_project << " " << c.requested;
    EXPECT_EQ(conn.per_project, c.per_project);
    EXPECT_EQ(conn.client_id, " id ");  // as stored
  }
}

TEST(Connection, ConfiguredNeedsBothPartsAfterTrimming) {
  EXPECT_TRUE(configured(connection_of({"id", "secret", false}, 0)));
  EXPECT_FALSE(configured(connection_of({"   ", "secret", false}, 0)));
  // U+3000 is the ideographic space, three bytes in UTF-8. A trim that knew only ASCII blanks
  // would leave it in place and count the secret as present.
  EXPECT_FALSE(configured(connection_of({"id", "\u3000", false}, 0)));
  EXPECT_FALSE(configured(connection_of({}, 0)));
}

class ConnectionState : public GscTest {};

TEST_F(ConnectionState, StatusReadsTheKeychain) {
  // Set before the connection is read, because the account name is fixed in conn at that point.
  settings.per_project = true;
  const GscConnection conn = run(connection(services(), 7));
  EXPECT_EQ(status(app::search_console_keychain(), conn),
            (records::GscStatus{true, false, true, 7}));
  store_token("gsc_refresh_token_p7", "refresh");
  EXPECT_EQ(status(app::search_console_keychain(), conn),
            (records::GscStatus{true, true, true, 7}));
  // Project 7 has a token by now, but id 0 maps to the shared account, which holds none. A token
  // of one project must not make another connection look connected.
  EXPECT_FALSE(status(app::search_console_keychain(), run(connection(services(), 0))).connected);
}

TEST_F(ConnectionState, CachedLifetimes) {
  struct Case {
    json reply;
    std::optional<std::uint64_t> lifetime;  // none: nothing cached
  };
  // The lifetime is expires_in less a margin of 60 seconds, never below zero: 3599 gives 3539, and
  // 30 gives 0, not -30. A missing, fractional, negative or text value counts as 3600, hence 3540.
  // Without a string access_token in an object, nothing is cached.
  const std::vector<Case> cases = {
      {{{"access_token", "a"}, {"expires_in", 3599}}, 3539},
      {{{"access_token", "a"}, {"expires_in", 60}}, 0},
      {{{"access_token", "a"}, {"expires_in", 30}}, 0},
      {{{"access_token", "a"}}, 3540},
      {{{"access_token", "a"}, {"expires_in", 3599.5}}, 3540},
      {{{"access_token", "a"}, {"expires_in", -5}}, 3540},
      {{{"access_token", "a"}, {"expires_in", "3599"}}, 3540},
      {{{"access_token", 5}}, std::nullopt},
      {{{"token", "a"}}, std::nullopt},
      {json::array({"a"}), std::nullopt},
      {json(), std::nullopt},
  };
  auto& cache = AccessTokens::instance();
  for (const Case& c : cases) {
    // The cache is one instance for the whole process, so an entry left by the case before could
    // pass for this one's result, above all where nothing should be cached.
    cache.forget("k");
    cache_access_token("k", c.reply, 1000);
    const auto expiry = cache.expiry("k");
    // The cache keeps an absolute expiry. Taking off the 1000 passed as the current time gives
    // back the lifetime in the table.
    EXPECT_EQ(expiry ? std::optional(*expiry - 1000) : std::nullopt, c.lifetime) << c.reply.dump();
  }
  // A token that expires now is not used any more.
  cache_access_token("k", {{"access_token", "a"}, {"expires_in", 30}}, 1000);
  // A lifetime of 30 is cut to 0, which puts the expiry at exactly 1000. The token is usable only
  // while the time is strictly before that.
  EXPECT_EQ(cache.lookup("k", 999), "a");
  EXPECT_EQ(cache.lookup("k", 1000), std::nullopt);
  // One entry per account: a new token replaces the old.
  cache_access_token("k", {{"access_token", "b"}}, 1000);
  // The reply has no expires_in, so the new entry lasts until 1000 + 3540 = 4540 and is found at
  // the moment the old one had run out.
  EXPECT_EQ(cache.lookup("k", 1000), "b");
  // The fixture clears the two gsc_refresh_token accounts but not "k", so the test removes its own
  // entry from the shared cache.
  cache.forget("k");
}

TEST_F(ConnectionState, ForgettingDropsBothTokens) {
  store_token("gsc_refresh_token", "refresh");
  AccessTokens::instance().store("gsc_refresh_token", "access", now_seconds() + 600);
  ASSERT_TRUE(forget_token(app::search_console_keychain(), "gsc_refresh_token"));
  EXPECT_EQ(item("gsc_refresh_token"), std::nullopt);
  EXPECT_EQ(AccessTokens::instance().expiry("gsc_refresh_token"), std::nullopt);

  // Nothing stored is no failure; the cache entry still goes.
  AccessTokens::instance().store("gsc_refresh_token", "access", now_seconds() + 600);
  EXPECT_TRUE(forget_token(app::search_console_keychain(), "gsc_refresh_token"));
  EXPECT_EQ(AccessTokens::instance().expiry("gsc_refresh_token"), std::nullopt);

  // A keychain that refuses: the cached token is gone all the same.
  store_token("gsc_refresh_token", "refresh");
  AccessTokens::instance().store("gsc_refresh_token", "access", now_seconds() + 600);
  // Only erase is refused. Reads still work, which lets the last check look at what the keychain
  // kept.
  keychain->set_fault([](tavro::platform::keychain::MemoryKeychain::Op op, std::string_view) {
    return op == tavro::platform::keychain::MemoryKeychain::Op::erase
               ? std::optional(tavro::platform::keychain::Error::platform_failure("locked"))
               : std::nullopt;
  });
  const auto refused = forget_token(app::search_console_keychain(), "gsc_refresh_token");
  ASSERT_FALSE(refused);
  // The error holds the bare keychain reason, and display() puts the sentence about the disconnect
  // in front of it. The disconnect command answers with that longer form.
  EXPECT_EQ(refused.error().keychain,
            "could not remove the Keychain item: Platform secure storage failure: locked");
  EXPECT_EQ(refused.error().display(),
            "Search Console was disconnected in the app, but could not remove the Keychain item: "
            "Platform secure storage failure: locked");
  EXPECT_EQ(AccessTokens::instance().expiry("gsc_refresh_token"), std::nullopt);
  // The refresh token survives the refused erase, so a status read from the keychain would still
  // find this account connected.
  EXPECT_EQ(item("gsc_refresh_token"), "refresh");
}

}  // namespace
}  // namespace tavro_mox::search_console
