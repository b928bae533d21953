// Name lookups through the client's resolver, against a name server of the test's own.

#include "web/http/resolver.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/name_server.hpp"

namespace tavro_mox::web::http {
namespace {

using Clock = std::chrono::steady_clock;
using testing::NameServer;

class ResolverTest : public ::testing::Test {
 protected:
  // The server list outlives the test that set it, while the NameServer is a local of that test.
  // Resetting it here also covers a test that an ASSERT ended early.
  void TearDown() override { set_name_servers(""); }
};

TEST_F(ResolverTest, AnswersComeFromTheNamedServer) {
  NameServer dns;
  dns.answer("site.test");
  set_name_servers(dns.servers());
  // The name was registered in lower case, so this also shows that case is ignored. The empty stop
  // token can never fire, which leaves the deadline as the limit.
  const auto found = lookup_host("Site.Test", Clock::now() + std::chrono::seconds(10), {});
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front(), asio::ip::make_address("127.0.0.1"));

  const auto missing = lookup_host("gone.test", Clock::now() + std::chrono::seconds(10), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, LookupError::Kind::failed);
  EXPECT_TRUE(
      missing.error().message.starts_with("dns error: failed to lookup address information"))
      << missing.error().message;
}

TEST_F(ResolverTest, ASilentServerEndsAtTheDeadlineOrAtAStop) {
  NameServer silent(NameServer::Mode::silent);
  set_name_servers(silent.servers());
  const auto timed_out =
      lookup_host("slow.test", Clock::now() + std::chrono::milliseconds(300), {});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, LookupError::Kind::timed_out);
  // At least one question arrived, so the lookup really waited for an answer and did not give up
  // before asking.
  EXPECT_GE(silent.questions(), 1u);

  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  // With no deadline, the stop is the one thing that can end this call. It may come before or
  // during the lookup, and both must report cancelled.
  const auto stopped = lookup_host("slow.test", Clock::time_point::max(), stop.get_token());
  // Join before the assertions: a failed ASSERT returns at once, and destroying a joinable thread
  // ends the process.
  stopper.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, LookupError::Kind::cancelled);
}

}  // namespace
}  // namespace tavro_mox::web::http
