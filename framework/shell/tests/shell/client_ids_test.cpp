/*
 * Checks the registry that binds page client ids to windows, and the rule that turns a refused
 * claim into a reply. The fixture adds two windows, each with a native id and a key: ids are
 * claimed by key, while listing and releasing go by native id. Each test gets a fresh registry, so
 * no claim carries over from one test to the next.
 */
#include "tavro/shell/client_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavro::shell;
using Ids = std::vector<std::string>;

namespace {

constexpr std::uint64_t a_native = 11, a_key = 1, b_native = 22, b_key = 2;

class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clients.add_window(a_native, a_key);
    clients.add_window(b_native, b_key);
  }
  Clients clients;
};

TEST_F(ClientsTest, AnIdBelongsToTheFirstWindowThatPresentsIt) {
  EXPECT_TRUE(clients.claim("page-1", a_key));
  EXPECT_FALSE(clients.claim("page-1", b_key));
  EXPECT_TRUE(clients.claim("page-1", a_key));
  EXPECT_EQ(clients.clients_of(a_native), Ids{"page-1"});  // a repeat does not add or move it
  EXPECT_EQ(clients.clients_of(b_native), Ids{});
}

TEST_F(ClientsTest, AWindowKeepsItsSixteenNewestIds) {
  // Seventeen claims are one more than a window keeps, so the last one pushes out load-1 and
  // leaves load-2 to load-17.
  for (int i = 1; i <= 17; ++i) ASSERT_TRUE(clients.claim("load-" + std::to_string(i), a_key));
  auto ids = clients.clients_of(a_native);
  ASSERT_EQ(ids.size(), Clients::ids_per_window);
  EXPECT_EQ(ids.front(), "load-2");
  EXPECT_EQ(ids.back(), "load-17");
  // The pushed-out id is free again: another window may take it; here the first window does,
  // pushing out the then oldest.
  EXPECT_TRUE(clients.claim("load-1", a_key));
  ids = clients.clients_of(a_native);
  EXPECT_EQ(ids.front(), "load-3");
  EXPECT_EQ(ids.back(), "load-1");
  // The new claim of load-1 pushed out load-2, so the second window can take that one.
  EXPECT_TRUE(clients.claim("load-2", b_key));
}

TEST_F(ClientsTest, ReleasingAWindowFreesItsIdsInClaimOrder) {
  ASSERT_TRUE(clients.claim("x", a_key));
  ASSERT_TRUE(clients.claim("y", a_key));
  ASSERT_TRUE(clients.claim("z", b_key));
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(clients.release_window(a_native), (Ids{"x", "y"}));
  EXPECT_EQ(clients.release_window(a_native), Ids{});  // unknown now
  EXPECT_EQ(clients.clients_of(a_native), Ids{});
  EXPECT_TRUE(clients.claim("x", b_key));
  EXPECT_EQ(clients.clients_of(b_native), (Ids{"z", "x"}));
  EXPECT_EQ(clients.release_window(999), Ids{});
  EXPECT_EQ(clients.clients_of(999), Ids{});
}

TEST_F(ClientsTest, TheRouterRuleChecksOnlyReadableNonEmptyIds) {
  ASSERT_TRUE(clients.claim("taken", a_key));
  const auto refused = claim_client(clients, "taken", b_key);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->header("x-tavro-status"), "error");
  EXPECT_EQ(refused->header("x-tavro-error-kind"), "forbidden");
  const std::string body(refused->body.begin(), refused->body.end());
  EXPECT_EQ(body, "x-tavro-client-id belongs to another window");

  // An empty result means that the claim was not refused.
  EXPECT_FALSE(claim_client(clients, "taken", a_key));
  struct Case {
    std::optional<std::string_view> header;
    std::string key;
  };
  // An absent, an empty, a non-ASCII and a control-byte header fall back to the default key; a tab
  // is still readable.
  for (const Case& c :
       {Case{std::nullopt, "__default"}, Case{"", "__default"}, Case{"caf\xc3\xa9", "__default"},
        Case{"a\x01", "__default"}, Case{"with space\t", "with space\t"}}) {
    EXPECT_FALSE(claim_client(clients, c.header, b_key));
    EXPECT_EQ(client_key(c.header), c.key);
  }
  // Spaces are part of the id, and unreadable ids were never bound.
  EXPECT_EQ(clients.clients_of(b_native), Ids{"with space\t"});
  EXPECT_EQ(client_key("taken"), "taken");
}

}  // namespace
