// Loading and saving the settings: the row "app", the keychain split, and saves that either
// fully happen or change nothing.

#include <gtest/gtest.h>

#include "support/settings_fixture.hpp"
#include "tavro/codec/json.hpp"

namespace tavro_mox::app {
namespace {

using tavro::platform::keychain::Error;
using tavro::platform::keychain::MemoryKeychain;

// Runs loads and saves against a test database and an in-memory keychain, then looks at the row
// and the keychain items separately. A save splits the record, with secrets going to the keychain
// and the rest to the row, and a load merges the two again. The tests write rows or items directly
// when they need a state that a save would not produce. The derived fixture starts from a saved
// record and checks that a failed save puts both stores back as they were.
class SettingsStorage : public testing::KeychainTest {
 protected:
  Settings load_now() { return run(load_settings(*db)); }
  std::expected<void, std::string> save_now(const Settings& s) {
    return run(save_settings(*db, s));
  }

  static Settings with_all_secrets() {
    Settings s;
    for (std::size_t i = 0; i < kSecretFields.size(); ++i) {
      // Each secret gets a value made from its own name, such as "secret-probe_gemini_key", so a
      // value stored under the wrong account is noticed.
      s.*kSecretFields[i] = "secret-" + std::string(kSecretNames[i]);
    }
    return s;
  }
};

TEST_F(SettingsStorage, NoRowGivesTheDefaultsWithTheKeychainMerged) {
  EXPECT_EQ(load_now(), Settings::defaults());
  // The item is put in without a save, so there is still no row and the load has to consult the
  // keychain on its own.
  keychain->put_raw("com.tavro.mox", "probe_typesafe_key", "ts-key");
  Settings expected;
  expected.probe_typesafe_key = "ts-key";
  EXPECT_EQ(load_now(), expected);
}

TEST_F(SettingsStorage, StoredRowIsReadOrIgnoredWhole) {
  Settings agency;
  agency.agency_name = "Acme";
  Settings blank_models;
  // Only ai_model may stay empty. In the row that uses this record, the blank probe model and the
  // empty endpoint come back as their defaults.
  blank_models.ai_model = "";
  Settings claude;
  claude.ai_provider = "anthropic";
  claude.ai_model = "claude-sonnet-5";
  Settings timeout;
  timeout.request_timeout = -3;
  struct Case {
    const char* stored;
    Settings expected;
  };
  // An empty expectation means the defaults. One bad field discards the whole row: with the
  // timeout given as "20", the valid agency_name is dropped too. Unknown names are skipped, and
  // "0" is just an unknown name here, not a position. The array form fills fields by position, so
  // its sixth value, -3, is the timeout.
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {"null", {}},
      {"", {}},
      {"{", {}},
      {"[1]", {}},
      {R"({"request_timeout":"20","agency_name":"Acme"})", {}},
      {R"({"ai_model":"a","ai_model":"b"})", {}},
      {R"({"agency_name":"Acme"} x)", {}},
      {R"({"agency_name":null})", {}},
      {R"({"request_timeout":2.0})", {}},
      {R"({"unknown":[1,{"deep":null}],"0":"x","agency_name":"Acme"})", agency},
      {R"( {"probe_gemini_model":"   ","ai_model":"","probe_typesafe_endpoint":""} )",
       blank_models},
      {R"({"ai_provider":"anthropic","ai_model":" claude-3.5-sonnet"})", claude},
      {R"(["openai","","gpt-5.1","","geo_readiness",-3])", timeout},
  };
  for (const Case& c : cases) {
    set_row(c.stored);
    EXPECT_EQ(load_now(), c.expected) << c.stored;
  }
}

TEST_F(SettingsStorage, SaveKeepsSecretsInTheKeychainOnly) {
  Settings s = with_all_secrets();
  // The trailing space shows that a secret is stored exactly as given, unlike a model name, which
  // is trimmed.
  s.ai_api_key = "sk-with-space ";
  s.ai_provider = "anthropic";
  s.ai_model = "claude-3.5-sonnet";
  s.agency_name = "Acme";
  const Settings original = s;
  ASSERT_TRUE(save_now(s));
  EXPECT_EQ(s, original);  // the caller's record is not touched

  // The row is parsed directly because a load would merge the keychain and hide whether the row
  // itself holds a secret.
  const auto stored = Settings::read_json(row().value());
  ASSERT_TRUE(stored);
  for (auto f : kSecretFields) EXPECT_EQ((*stored).*f, "");
  EXPECT_EQ(stored->ai_model, "claude-sonnet-5");
  EXPECT_EQ(stored->agency_name, "Acme");
  EXPECT_EQ(item("ai_api_key"), "sk-with-space ");
  EXPECT_EQ(item("probe_gemini_key"), "secret-probe_gemini_key");

  Settings expected = original;
  expected.ai_model = "claude-sonnet-5";
  EXPECT_EQ(load_now(), expected);

  // Emptying a secret (or leaving only blanks) removes its item.
  expected.ai_api_key = "   ";
  ASSERT_TRUE(save_now(expected));
  EXPECT_EQ(item("ai_api_key"), std::nullopt);
  // The blanks were not kept anywhere, so the secret loads as an empty string and not as the three
  // spaces that were saved.
  expected.ai_api_key = "";
  EXPECT_EQ(load_now(), expected);
}

TEST_F(SettingsStorage, SaveWithoutSecretsTouchesNoItem) {
  ASSERT_TRUE(save_now(Settings::defaults()));
  // With every secret empty and no items present, the save has nothing to store or remove.
  EXPECT_EQ(keychain->writes(), 0u);
  EXPECT_TRUE(keychain->items().empty());
  EXPECT_EQ(row(), tavro::codec::json::to_string(Settings::defaults()));
}

TEST_F(SettingsStorage, SecretInTheRowIsReturnedUnlessTheKeychainHasOne) {
  // A row written by an older version that kept refused secrets in it.
  Settings legacy;
  legacy.ai_api_key = "from-row";
  legacy.gsc_client_secret = "row-secret";
  // Serialising the record directly keeps its secrets in the JSON, which a save would have taken
  // out.
  set_row(tavro::codec::json::to_string(legacy));
  keychain->put_raw("com.tavro.mox", "gsc_client_secret", "keychain-secret");
  const Settings loaded = load_now();
  // The row's secret is used only where the keychain has no item; where both have one, the
  // keychain's value wins.
  EXPECT_EQ(loaded.ai_api_key, "from-row");
  EXPECT_EQ(loaded.gsc_client_secret, "keychain-secret");

  // The next save moves it into the keychain and out of the row.
  ASSERT_TRUE(save_now(loaded));
  EXPECT_EQ(item("ai_api_key"), "from-row");
  EXPECT_EQ(row()->find("from-row"), std::string::npos);
}

// What a refused or failed save must leave behind: exactly the state before it.
class SettingsSaveFailure : public SettingsStorage {
 protected:
  // The two records differ so that saving the second needs every kind of keychain change:
  // pagespeed_api_key gets a new item, probe_anthropic_key loses its item and the other secrets
  // are replaced. Undoing a failed save therefore has to cover all three.
  void SetUp() override {
    before = with_all_secrets();
    before.pagespeed_api_key = "";  // one secret without an item
    before.agency_name = "Before";
    ASSERT_TRUE(save_now(before));
    row_before = row();
    items_before = keychain->items();

    after = with_all_secrets();
    // The common ending lets one search of an error text find any of the new secrets.
    for (auto f : kSecretFields) after.*f += "-new";
    after.probe_anthropic_key = "";  // one item to remove
    after.agency_name = "After";
  }
  // Compares the raw row and items as well as the loaded record, because a merged result could
  // look right while a secret sat in the wrong store.
  void expect_unchanged() {
    EXPECT_EQ(row(), row_before);
    EXPECT_EQ(keychain->items(), items_before);
    EXPECT_EQ(load_now(), before);
  }

  Settings before;
  Settings after;
  std::optional<std::string> row_before;
  std::map<std::pair<std::string, std::string>, std::string> items_before;
};

TEST_F(SettingsSaveFailure, RefusedSecretFailsTheSaveAndChangesNothing) {
  struct Case {
    const char* what;
    MemoryKeychain::Op op;
    std::string account;
    const char* reason;
  };
  // Each case refuses one operation for one account only, so the other secrets go through and may
  // already have been changed when the refusal comes.
  const Case cases[] = {
      {"store", MemoryKeychain::Op::store, "probe_openai_key",
       "could not write to the Keychain: Couldn't access platform secure storage: no service"},
      {"remove", MemoryKeychain::Op::erase, "probe_anthropic_key",
       "could not remove the Keychain item: Couldn't access platform secure storage: no service"},
      {"open", MemoryKeychain::Op::open, "ai_api_key",
       "Keychain unavailable: Couldn't access platform secure storage: no service"},
      {"read", MemoryKeychain::Op::read, "probe_gemini_key",
       "could not read the Keychain item: Couldn't access platform secure storage: no service"},
  };
  for (const Case& c : cases) {
    // The fault refers to the current case by reference, so it has to be taken out before the loop
    // moves on.
    keychain->set_fault([&](MemoryKeychain::Op op, std::string_view account) {
      return op == c.op && account == c.account
                 ? std::optional<Error>(Error::no_storage_access("no service"))
                 : std::nullopt;
    });
    auto saved = save_now(after);
    // Cleared before the checks because expect_unchanged loads the settings, and that load reads
    // the keychain too.
    keychain->set_fault(nullptr);
    ASSERT_FALSE(saved) << c.what;
    // The message names the refused account and the keychain's own reason, so the user can tell
    // which secret failed and why.
    EXPECT_EQ(saved.error(), "Settings were not saved: the keychain refused `" + c.account + "` ("
                                 + c.reason
                                 + "). Secrets are never stored in the database in clear; start "
                                   "a Secret Service (such as gnome-keyring) and save again.")
        << c.what;
    EXPECT_EQ(saved.error().find("-new"), std::string::npos);
    expect_unchanged();
  }
}

TEST_F(SettingsSaveFailure, FailedRowWriteRestoresTheKeychain) {
  // SetUp has already stored a row, so this save has to update it and runs into the trigger.
  // Reading is not affected, which lets the checks afterwards load the settings.
  exec(
      "CREATE TRIGGER no_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'settings "
      "are read-only'); END;");
  auto saved = save_now(after);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("settings are read-only"), std::string::npos) << saved.error();
  // The keychain accepted every change here, so without a rollback it would hold the new secrets
  // beside the old row.
  expect_unchanged();
}

}  // namespace
}  // namespace tavro_mox::app
