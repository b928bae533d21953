// The commands `get_settings` and `save_settings` as the page calls them.

#include <gtest/gtest.h>

#include "support/settings_fixture.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/container.hpp"

namespace tavro_mox::app {
namespace {

using tavro::codec::msgpack::Writer;
using tavro::platform::keychain::Error;
using tavro::platform::keychain::MemoryKeychain;

// Sends commands by name with raw MessagePack argument bytes and checks the answer, the stored row
// and the keychain. args_of wraps a record in the one-element argument list a save takes, while a
// get sends an empty list. A saved record travels through the row and the keychain and must come
// back equal from the next get. A failed save must leave no row behind.
class SettingsCommands : public testing::CommandTest {
 protected:
  static tavro::Bytes args_of(const Settings& s) {
    tavro::Bytes out;
    Writer w(out);
    w.write_array_header(1);
    tavro::codec::msgpack::write(s, out).value();
    return out;
  }
};

TEST_F(SettingsCommands, GetAnswersTheRecordAsAMapOf28Fields) {
  auto answer = call("get_settings", {0x90});
  ASSERT_TRUE(answer);
  // Three bytes must be there before they are indexed: a map of more than 15 entries needs the
  // marker 0xde and a two-byte big-endian count, so 28 arrives as 0x00, 0x1c.
  ASSERT_GE(answer->size(), 3u);
  EXPECT_EQ((*answer)[0], 0xde);  // map 16 …
  EXPECT_EQ((*answer)[1], 0x00);
  EXPECT_EQ((*answer)[2], 28);  // … of 28 entries
  auto decoded = tavro::codec::msgpack::read<Settings>(*answer);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, Settings::defaults());
}

TEST_F(SettingsCommands, SaveThenGetReturnsTheSecretsFromTheKeychain) {
  Settings s;
  s.ai_api_key = "sk-1";
  s.probe_typesafe_key = "ts-1";
  s.request_timeout = 45;
  auto saved = call("save_settings", args_of(s));
  ASSERT_TRUE(saved) << saved.error().display();
  // 0xc0 is MessagePack nil: a successful save answers with no value.
  EXPECT_EQ(*saved, tavro::Bytes{0xc0});
  EXPECT_EQ(row()->find("sk-1"), std::string::npos);

  auto answer = call("get_settings", {0x90});
  ASSERT_TRUE(answer);
  EXPECT_EQ(tavro::codec::msgpack::read<Settings>(*answer).value(), s);
}

TEST_F(SettingsCommands, UndecodableArgumentsStoreNothing) {
  // 0x91 opens a list of one argument, 0x81 a map of one entry and 0xae a 14-byte name; the last
  // byte is the integer 1 where a boolean belongs.
  auto saved = call("save_settings", {0x91, 0x81, 0xae, 'c', 'o', 'n', 'f', 'i', 'r', 'm', '_', 'w',
                                      'r', 'i', 't', 'e', 's', 0x01});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().variant(), tavro::Error::Variant::Decode);
  EXPECT_EQ(saved.error().display(),
            "failed to decode command arguments: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(row(), std::nullopt);
  EXPECT_EQ(keychain->writes(), 0u);
}

TEST_F(SettingsCommands, RefusedSecretIsACommandErrorAndNothingIsStored) {
  // Only the store operation is refused, so opening and reading entries still work.
  keychain->set_fault([](MemoryKeychain::Op op, std::string_view) {
    return op == MemoryKeychain::Op::store ? std::optional<Error>(Error::platform_failure("locked"))
                                           : std::nullopt;
  });
  Settings s;
  s.gsc_client_secret = "client-secret-value";
  auto saved = call("save_settings", args_of(s));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().variant(), tavro::Error::Variant::Command);
  EXPECT_NE(saved.error().display().find("gnome-keyring"), std::string::npos);
  EXPECT_EQ(saved.error().display().find("client-secret-value"), std::string::npos);
  EXPECT_EQ(row(), std::nullopt);
}

}  // namespace
}  // namespace tavro_mox::app
