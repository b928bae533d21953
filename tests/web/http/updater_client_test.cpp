#include "web/http/updater_client.hpp"

#include <gtest/gtest.h>

#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::web::http {
namespace {

using testing::Reply;
using testing::run;
using testing::TestServer;

// Holds either stage's failure in error. If the body breaks off midway, status, length and the
// pieces read so far are kept beside it.
struct Got {
  std::uint16_t status = 0;
  std::optional<std::string> length;
  std::string body;
  std::string error;
};

tavro::rt::Task<Got> fetch(std::shared_ptr<tavro::updater::http::Client> client, std::string url) {
  Got got;
  auto reply = co_await client->get(std::move(url));
  if (!reply) {
    got.error = reply.error();
    co_return got;
  }
  got.status = reply->status;
  got.length = reply->content_length;
  for (;;) {
    auto piece = co_await reply->body->chunk();
    if (!piece) {
      got.error = piece.error();
      break;
    }
    // A piece that is present but holds no value marks the end of the body.
    if (!*piece) break;
    got.body += **piece;
  }
  co_return got;
}

class UpdaterClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_outside_stand_ins();
    testing::map_to_loopback("updates.test");
  }
  TestServer server;
};

// The update server is an outside service: the guard's address rule holds for it as for every
// other request, and the body comes as stored, with the length the server announced.
TEST_F(UpdaterClientTest, FetchesAsStoredUnderTheAddressRule) {
  const std::string archive(200'000, 'z');
  server.route("/a.zip", Reply{.headers = {{"content-type", "application/zip"}}, .body = archive});
  const auto client = updater_client(1 << 20);

  const Got refused = run(fetch(client, server.url_on("updates.test", "/a.zip")));
  EXPECT_FALSE(refused.error.empty()) << "a private address is refused";
  EXPECT_TRUE(refused.body.empty());

  stand_in_for_outside_service(server.url_on("updates.test", "/"));
  const Got got = run(fetch(client, server.url_on("updates.test", "/a.zip")));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.length, std::to_string(archive.size()));
  EXPECT_EQ(got.body, archive);
  clear_outside_stand_ins();
}

}  // namespace
}  // namespace tavro_mox::web::http
