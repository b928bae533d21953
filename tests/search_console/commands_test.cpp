// The Search Console commands' bodies, and their services made from the application's own
// settings.

#include "search_console/commands.hpp"

#include <gtest/gtest.h>

#include "gsc_fixture.hpp"

namespace tavro_mox::search_console {
namespace {

using records::GscStatus;

class GscCommands : public GscTest {};

// The token goes into the keychain and the cache in turn, so each status shows what the step
// before it changed. The request names project 3, yet the last field stays 0: with per_project
// off, one shared account serves all projects.
TEST_F(GscCommands, StatusAndDisconnect) {
  EXPECT_EQ(run(gsc_status(services(), 3)), (GscStatus{true, false, false, 0}));
  store_token("gsc_refresh_token", "refresh");
  // The expiry lies 600 seconds ahead, so the entry is still live when the disconnect has to drop
  // it.
  AccessTokens::instance().store("gsc_refresh_token", "access", now_seconds() + 600);
  EXPECT_EQ(run(gsc_status(services(), 3)), (GscStatus{true, true, false, 0}));

  EXPECT_EQ(run(gsc_disconnect(services(), 3)), (GscStatus{true, false, false, 0}));
  EXPECT_EQ(AccessTokens::instance().expiry("gsc_refresh_token"), std::nullopt);

  store_token("gsc_refresh_token", "refresh");
  // The fault hits erase alone. Answering nullopt for the other operations lets them through, so
  // the failure can come only from the removal.
  keychain->set_fault([](tavro::platform::keychain::MemoryKeychain::Op op, std::string_view) {
    return op == tavro::platform::keychain::MemoryKeychain::Op::erase
               ? std::optional(tavro::platform::keychain::Error::platform_failure("locked"))
               : std::nullopt;
  });
  EXPECT_EQ(run(gsc_disconnect(services(), 3)).error(),
            "Search Console was disconnected in the app, but could not remove the Keychain item: "
            "Platform secure storage failure: locked");
}

TEST_F(GscCommands, PerProjectConnectNeedsAProject) {
  settings.per_project = true;
  // No browser opens (the fixture's opener fails the test if it is called).
  for (std::int64_t id : {0, -2}) {
    // Zero and negative ids both count as no project, and the connect ends with this sentence
    // before it starts a sign-in.
    EXPECT_EQ(run(gsc_connect(services(), id)).error(),
              "Select a project first \u2014 Search Console is set to connect per project.");
  }
  // Unlike connecting, asking for the status without a project is no error: it answers not
  // connected, with project 0.
  EXPECT_EQ(run(gsc_status(services(), 0)), (GscStatus{true, false, true, 0}));
  store_token("gsc_refresh_token_p7", "refresh");
  EXPECT_EQ(run(gsc_status(services(), 7)), (GscStatus{true, true, true, 7}));
}

TEST_F(GscCommands, ConnectAnswersTheNewStatusOrTheSignInsSentence) {
  Services s = services();
  // The opener below reports success but never sends a callback, so the wait can end only by
  // running out. 20 ms keeps that quick.
  s.sign_in_wait = std::chrono::milliseconds(20);
  s.open_browser = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  EXPECT_EQ(run(gsc_connect(s, 0)).error(), "Timed out waiting for Google sign-in.");
  // This reaches the existing s too, because its settings callback copies the fixture's member at
  // each call, not when s is made.
  settings.client_id = "";
  EXPECT_EQ(run(gsc_connect(s, 0)).error(),
            "Add your Google OAuth client id and secret in Settings first.");
}

TEST_F(GscCommands, TheApplicationsServicesReadItsSettings) {
  app::Settings saved;
  saved.gsc_client_id = "saved-id";
  saved.gsc_client_secret = "saved-secret";
  saved.gsc_per_project = true;
  ASSERT_TRUE(run(app::save_settings(*db, saved)));
  // These services come from the database just written, not from the fixture's settings member,
  // whose client id differs. That is how the expected connection shows where the values were read.
  const Services s = app::search_console_services(*db);
  EXPECT_EQ(s.google.token, "https://oauth2.googleapis.com/token");
  const GscConnection conn = run(connection(s, 7));
  EXPECT_EQ(conn, (GscConnection{"saved-id", "saved-secret", "gsc_refresh_token_p7", 7, true}));
  EXPECT_EQ(item("gsc_client_secret"), "saved-secret");  // the secret itself is in the keychain
}

}  // namespace
}  // namespace tavro_mox::search_console
