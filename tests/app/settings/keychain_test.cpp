// The keychain against a real Secret Service (gnome-keyring on a private session bus, started by
// scripts/with-keyring), and the settings stored through it.

#include "tavro/platform/keychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/settings_fixture.hpp"

namespace tavro_mox::app {
namespace {

namespace keychain = tavro::platform::keychain;

// The real backend needs the private keyring; without it the cases fail rather than pass unseen.
class RealKeychain : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("TAVRO_TEST_SECRET_SERVICE");
    if (flag == nullptr || std::string_view(flag) != "1") {
      FAIL() << "these cases need a running Secret Service: run the suite under "
                "scripts/with-keyring (it sets TAVRO_TEST_SECRET_SERVICE=1)";
    }
    keychain::install(nullptr);  // the Secret Service itself
  }
  // Each test uses its own service name, so runs never see each other's items.
  std::string service =
      "com.tavro.mox.test."
      + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(RealKeychain, StoreReadReplaceRemove) {
  auto chain = keychain::secret_service();
  auto entry = chain->open(service, "account-1");
  ASSERT_TRUE(entry) << entry.error().display();

  auto missing = entry->password();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), keychain::Error::Kind::NoEntry);
  EXPECT_EQ(missing.error().display(), "No matching entry found in secure storage");
  EXPECT_TRUE(entry->remove()) << "removing a missing item is no failure";

  ASSERT_TRUE(entry->set_password("first pässword "));
  EXPECT_EQ(entry->password().value(), "first pässword ");
  ASSERT_TRUE(entry->set_password("second"));
  EXPECT_EQ(entry->password().value(), "second");

  // Another account of the same service is another item.
  auto other = chain->open(service, "account-2").value();
  EXPECT_FALSE(other.password());

  ASSERT_TRUE(entry->remove());
  EXPECT_FALSE(entry->password());
  EXPECT_FALSE(chain->open(service, "").has_value());
}

TEST_F(RealKeychain, SettingsRoundTripThroughTheSecretService) {
  Settings s;
  for (std::size_t i = 0; i < kSecretFields.size(); ++i) {
    s.*kSecretFields[i] = "real-" + std::string(kSecretNames[i]);
  }
  s.agency_name = "Real";
  ASSERT_TRUE(run(save_settings(*db, s)));
  EXPECT_EQ(keychain_get("probe_gemini_key"), "real-probe_gemini_key");
  EXPECT_EQ(row()->find("real-"), std::string::npos);
  EXPECT_EQ(run(load_settings(*db)), s);

  // Emptying every secret removes every item.
  Settings cleared = s;
  for (auto f : kSecretFields) (cleared.*f).clear();
  ASSERT_TRUE(run(save_settings(*db, cleared)));
  for (auto name : kSecretNames) EXPECT_EQ(keychain_get(name), "") << name;
  EXPECT_EQ(run(load_settings(*db)), cleared);

  EXPECT_TRUE(keychain_put("gsc_refresh_token_p7", "token"));
  EXPECT_EQ(keychain_get("gsc_refresh_token_p7"), "token");
  EXPECT_TRUE(keychain_put("gsc_refresh_token_p7", " "));
  EXPECT_EQ(keychain_get("gsc_refresh_token_p7"), "");
}

}  // namespace
}  // namespace tavro_mox::app
