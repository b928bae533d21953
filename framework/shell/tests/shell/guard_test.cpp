/*
 * Exercises the checks that stand between a page's request and its handling, plus the CORS headers
 * put on a reply. The depth walk is tested alone first, then through guard::check, which returns
 * an empty optional to admit a request and a Reply to refuse it. Most tests loop over a table of
 * rows and print the row's text or path on failure. Each GuardCheck test builds its own Page, so a
 * policy changed in one does not reach the next. Requests come from Req, which sends a valid token
 * unless a row replaces it.
 */
#include "tavro/shell/guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_fixture.hpp"

using namespace shell_test;
using tavro::security::Capability;
using tavro::shell::wire::Depth;

namespace {

// n nested one-element arrays around `inner`.
Bytes nested(std::size_t n, Bytes inner) {
  // 0x91 is the MessagePack header of an array with one element, so each byte opens one level and
  // the next byte is its only element. nested(2, {0x01}) gives 91 91 01, which is [[1]].
  Bytes out(n, 0x91);
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

TEST(CheckDepth, WalksOneValueWithoutDecodingIt) {
  struct Case {
    const char* what;
    Bytes body;
    Depth expected;
  };
  // The limit is tried on both sides: 64 levels pass and 65 do not. An empty array inside 64
  // others still passes, because it holds no value that would sit one level deeper. Input that
  // ends before an announced length or count is satisfied is malformed, and so is an empty body.
  // Bytes after the first complete value are not looked at, so 92 01 02 c1 c1 passes although c1
  // alone is malformed.
  const std::vector<Case> cases = {
      {"64 nested arrays around an integer", nested(64, {0x01}), Depth::ok},
      {"65 nested arrays around an integer", nested(65, {0x01}), Depth::too_deep},
      {"65 nested arrays, the innermost empty", nested(64, {0x90}), Depth::ok},
      {"64 maps deep",
       [] {
         Bytes b;
         // Each round appends a one-entry map header (0x81) and its key 1, so the map of the next
         // round becomes the value of this one. The 0x02 after the loop is the value of the
         // innermost map; without it the body would be cut short rather than deep.
         for (int i = 0; i < 64; ++i) b.insert(b.end(), {0x81, 0x01});
         b.push_back(0x02);
         return b;
       }(),
       Depth::ok},
      {"65 maps deep",
       [] {
         Bytes b;
         for (int i = 0; i < 65; ++i) b.insert(b.end(), {0x81, 0x01});
         b.push_back(0x02);
         return b;
       }(),
       Depth::too_deep},
      {"the never-used marker", hex("c1"), Depth::malformed},
      {"array 16 announcing 100 elements, 3 bytes follow", hex("dc 0064 01 02 03"),
       Depth::malformed},
      {"a value followed by garbage", hex("92 01 02 c1 c1"), Depth::ok},
      {"an array cut short", hex("93 01 02"), Depth::malformed},
      {"a string cut short", hex("a5 6162"), Depth::malformed},
      {"str 8 whose length runs past the end", hex("d9 05 61"), Depth::malformed},
      {"a length field cut short", hex("da 00"), Depth::malformed},
      {"uint 64", hex("cf 0000000000000001"), Depth::ok},
      {"float 32 cut short", hex("ca 0000"), Depth::malformed},
      {"ext 8 with its type byte", hex("c7 02 05 aabb"), Depth::ok},
      {"ext 8 without its payload", hex("c7 02 05 aa"), Depth::malformed},
      {"fixext 16",
       [] {
         Bytes b = hex("d8 01");
         // d8 announces 16 payload bytes after its type byte 01, so the complete body has 18
         // bytes.
         b.resize(b.size() + 16, 0);
         return b;
       }(),
       Depth::ok},
      {"bin 16 inside a map", hex("81 a1 6b c5 0002 0102"), Depth::ok},
      {"map 32 with its entries", hex("df 00000001 01 02"), Depth::ok},
      {"a map missing its last value", hex("82 01 02 03"), Depth::malformed},
      {"nil at the top", hex("c0"), Depth::ok},
      {"no bytes at all", {}, Depth::malformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire::check_depth(c.body, wire::max_depth), c.expected) << c.what;
  }
  // Other limits count the same way.
  EXPECT_EQ(wire::check_depth(nested(100, {0x01}), 100), Depth::ok);
  EXPECT_EQ(wire::check_depth(nested(101, {0x01}), 100), Depth::too_deep);
  EXPECT_EQ(wire::check_depth(nested(2, {0x01}), 1), Depth::too_deep);
}

// The guard's refusals, in the order it checks them: each row breaks one rule more than the row
// after it is allowed to, so a row that answers another refusal shows a step out of order.
TEST(GuardCheck, RefusesInItsOrder) {
  Page page;
  auto& policy = page.runner->security;
  // Page's own setup is narrowed here for single rows. Without Menu in the policy, /__menu/state
  // is refused by the policy and not by the window, since the window used in that row denies only
  // Store.
  policy.granted.erase(Capability::Menu);
  // Small enough to hit exactly: nine bytes are refused with 413, while 97 and its seven elements
  // make eight bytes and pass.
  policy.max_body = 8;
  WindowRef plain;
  WindowRef reader;
  reader.read_only = true;
  WindowRef narrow;
  narrow.denied_capabilities = {Capability::Store};
  WindowRef only_cache;
  only_cache.only_capabilities = std::unordered_set<Capability>{Capability::Cache};
  WindowRef no_edit;
  // Page grants the frontend both `view` and `edit`, so a refusal of /__cmd/edit from this window
  // can only come from its own scope.
  no_edit.scope.deny = {"edit"};

  struct Case {
    const char* what;
    const WindowRef* window;
    std::string path;
    // An empty optional leaves the token header out of the request altogether, which differs from
    // sending a wrong token.
    std::optional<std::string> token;
    Bytes body;
    std::uint16_t status;  // 0: admitted
    std::string kind;
    std::string message;
  };
  const std::string tok(kToken);
  // Rows that break several rules at once fix the order. The read-only window without a token asks
  // for a store write and is told about the token, so that check comes before the read-only rule.
  // With a token, the same window asking for the unknown command `nope` is told that it only
  // reads, so that rule answers before the command's name matters.
  const std::vector<Case> cases = {
      {"no token, even from a read-only window",
       &reader,
       "/__store/set",
       std::nullopt,
       {},
       403,
       "forbidden",
       "missing or invalid x-tavro-token"},
      {"a token one byte longer",
       &plain,
       "/__about",
       tok + "x",
       {},
       403,
       "forbidden",
       "missing or invalid x-tavro-token"},
      {"a token one byte shorter",
       &plain,
       "/__about",
       tok.substr(1),
       {},
       403,
       "forbidden",
       "missing or invalid x-tavro-token"},
      {"a token differing in its last byte",
       &plain,
       "/__about",
       tok.substr(0, tok.size() - 1) + "X",
       {},
       403,
       "forbidden",
       "missing or invalid x-tavro-token"},
      {"a token holding 0x7f",
       &plain,
       "/__about",
       tok + "\x7f",
       {},
       403,
       "forbidden",
       "missing or invalid x-tavro-token"},
      {"read-only: store writes",
       &reader,
       "/__store/set",
       tok,
       {},
       403,
       "denied",
       "this window only reads"},
      {"read-only: quitting",
       &reader,
       "/__window/quit",
       tok,
       {},
       403,
       "denied",
       "this window only reads"},
      {"read-only: a command that is not live",
       &reader,
       "/__cmd/edit",
       tok,
       {},
       403,
       "denied",
       "this window only reads"},
      {"read-only: an unknown command",
       &reader,
       "/__cmd/nope",
       tok,
       {},
       403,
       "denied",
       "this window only reads"},
      {"read-only: a short path",
       &reader,
       "/__x",
       tok,
       {},
       403,
       "denied",
       "this window only reads"},
      {"read-only: a writing capability on an admitted route",
       &reader,
       "/__storage/exists",
       tok,
       {},
       0,
       "",
       ""},
      {"a capability the window denies",
       &narrow,
       "/__store/get",
       tok,
       {},
       403,
       "forbidden",
       "capability Store is not granted to this window"},
      {"a capability outside the window's only set",
       &only_cache,
       "/__store/get",
       tok,
       {},
       403,
       "forbidden",
       "capability Store is not granted to this window"},
      {"a capability the policy does not grant",
       &narrow,
       "/__menu/state",
       tok,
       {},
       403,
       "forbidden",
       "capability Menu is not granted to the frontend (grant it with App::allow_frontend)"},
      {"an ability the frontend lacks",
       &plain,
       "/__cmd/secret",
       tok,
       {},
       403,
       "forbidden",
       "command `secret` requires the `vault` ability, which is not granted to the frontend "
       "(grant it with App::allow_ability)"},
      {"an ability the window denies",
       &no_edit,
       "/__cmd/edit",
       tok,
       {},
       403,
       "denied",
       "not in this window: it takes the `edit` ability"},
      {"a body over the limit", &plain, "/__cmd/echo", tok, Bytes(9, 0x01), 413, "bad-request",
       "request body too large: 9 bytes (limit 8)"},
      {"a body of exactly the limit", &plain, "/__cmd/echo", tok, hex("97 01 02 03 04 05 06 07"), 0,
       "", ""},
      {"a body that is not MessagePack", &plain, "/__cmd/echo", tok, hex("c1"), 400, "bad-request",
       "request body is not valid MessagePack"},
      {"read-only: a live command", &reader, "/__cmd/view", tok, hex("90"), 0, "", ""},
      {"read-only: closing its window", &reader, "/__window/close", tok, {}, 0, "", ""},
      {"read-only: stopping a live query", &reader, "/__live-stop", tok, {}, 0, "", ""},
      {"no window: the window rules are skipped", nullptr, "/__store/set", tok, {}, 0, "", ""},
      {"an empty body", &plain, "/__cmd/echo", tok, {}, 0, "", ""},
  };
  for (const auto& c : cases) {
    Req req{.path = c.path, .body = c.body, .token = c.token};
    // The window may be null here, which skips the window rules: /__store/set is refused to the
    // read-only window but admitted without one.
    const auto reply = guard::check(policy, page.commands.get(), c.window, req.build(), c.path);
    if (c.status == 0) {
      // An admitted request has no Reply, so the failure text reads one only if it exists, and the
      // loop moves on before the checks below would dereference it.
      EXPECT_FALSE(reply.has_value()) << c.what << ": " << (reply ? text(*reply) : "");
      continue;
    }
    // ASSERT leaves the whole test when no Reply came back, because the lines below dereference
    // it. The remaining rows then do not run.
    ASSERT_TRUE(reply.has_value()) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->header("x-tavro-error-kind"), c.kind) << c.what;
    EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(text(*reply), c.message) << c.what;
  }
}

// The read-only rule of each route family, down to the op: a read-only window is refused what
// its route's row (or the row's op) does not admit, and nothing else.
TEST(GuardCheck, ReadOnlyWindowsByRouteAndOp) {
  Page page;
  WindowRef reader;
  reader.read_only = true;
  // The flag says whether the read-only rule lets the path through. Rows with an extra segment
  // show how families differ: /__store/a/get passes just as a plain `get` op would, while
  // /__deeplink/x/initial is refused although /__deeplink/initial passes. For /__i18n a single
  // trailing slash changes nothing, but a second one or a name after it is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/__i18n", true},
      {"/__i18n/", true},
      {"/__i18n/de", false},
      {"/__i18n//", false},
      {"/__deeplink/initial", true},
      {"/__deeplink/later", false},
      {"/__deeplink/x/initial", false},
      {"/__documents/initial", false},
      {"/__window/pdf", true},
      {"/__window/a/quit", false},
      {"/__store/a/get", true},
      {"/__store/clear", false},
      {"/__cache/has", true},
      {"/__cache/flush", false},
      {"/__storage/files", true},
      {"/__storage/put", false},
      {"/__menu/state", true},
      {"/__menu/set", false},
      {"/__sys/paths", true},
      {"/__sys/shell.open", false},
      {"/__queue/push", false},
      {"/__diagnostics/text", false},
      {"/__mic/start", false},
      {"/__assistant/complete", true},
      {"/__assistant/x/complete", true},
      {"/__assistant/send", false},
      {"/__update/check", true},
      {"/__update/x/check", true},
      {"/__update/install", false},
      {"/__auth/abilities", true},
      {"/__auth/abilities-refresh", false},
      {"/__auth/x/abilities", true},
      {"/__auth/login", false},
      {"/__presence/join", true},
      {"/__listen/start", false},
      {"/__inspector/anything", true},
      {"/__sidecar/run", false},
      {"/__live/view", true},
      {"/__live/edit", false},
      {"/__cancel", true},
      {"/__nothing", false},
  };
  for (const auto& [path, admitted] : cases) {
    Req req{.path = path};
    const auto reply =
        guard::check(page.runner->security, page.commands.get(), &reader, req.build(), path);
    // Only the text of the read-only rule counts as refused. A Reply from another check means that
    // this rule let the request pass, so such a row still counts as admitted.
    const bool refused = reply && text(*reply) == "this window only reads";
    EXPECT_EQ(refused, !admitted) << path;
  }
}

// The same boundary as in CheckDepth, seen through the guard. The `echo` command needs no ability
// and the window sets no limits, which leaves the body as the reason for a refusal.
TEST(GuardCheck, NestingOfTheBody) {
  Page page;
  const WindowRef window;
  for (const auto& [depth, refused] :
       std::vector<std::pair<std::size_t, bool>>{{64, false}, {65, true}}) {
    Req req{.path = "/__cmd/echo", .body = nested(depth, {0x01})};
    const auto reply =
        guard::check(page.runner->security, page.commands.get(), &window, req.build(), req.path);
    // Compares admission for both depths and stops the test on a mismatch, so the Reply is read
    // below only when it exists.
    ASSERT_EQ(reply.has_value(), refused) << depth;
    if (refused) {
      EXPECT_EQ(reply->status, 400);
      EXPECT_EQ(text(*reply), "request body nests deeper than 64 levels");
    }
  }
}

TEST(GuardCheck, RateGateAnswers429) {
  Page page;
  auto& policy = page.runner->security;
  // A precondition: if Updater had no gate, the loop below could not produce the answer this test
  // looks for.
  ASSERT_TRUE(security::gate_of(Capability::Updater).has_value());
  const WindowRef window;
  std::optional<Reply> last;
  // Repeats the request until the first Reply, so the test does not depend on how many calls the
  // gate lets through. The bound of 10,000 turns a gate that never closes into a failed assertion
  // instead of an endless loop.
  for (std::size_t i = 0; i < 10'000 && !last; ++i) {
    Req req{.path = "/__update/check"};
    last = guard::check(policy, page.commands.get(), &window, req.build(), req.path);
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->status, 429);
  // The error kind is the same `forbidden` as for a capability that is not granted; the status 429
  // is what tells the two apart.
  EXPECT_EQ(last->header("x-tavro-error-kind"), "forbidden");
  EXPECT_EQ(text(*last), "capability Updater was called too often; try again shortly");
}

TEST(WithCors, AddsTheHeadersOnlyForADevelopmentOrigin) {
  struct Case {
    std::optional<std::string> origin;
    Headers added;
  };
  const std::string methods = "GET, POST, OPTIONS";
  const std::string allowed =
      "content-type, accept, x-tavro-request-id, x-tavro-token, x-tavro-client-id";
  // Without a development origin nothing is added. An origin holding a line break loses only its
  // access-control-allow-origin header; the other three are still added.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"http://localhost:5173",
       {{"access-control-allow-origin", "http://localhost:5173"},
        {"vary", "origin"},
        {"access-control-allow-methods", methods},
        {"access-control-allow-headers", allowed}}},
      {"http://a\nb",
       {{"vary", "origin"},
        {"access-control-allow-methods", methods},
        {"access-control-allow-headers", allowed}}},
  };
  for (const auto& c : cases) {
    security::Policy policy;
    policy.dev_origin = c.origin;
    Reply base = protocol::respond_nil();
    Reply out = guard::with_cors(policy, base);
    // The expected list is the reply's own headers followed by the added ones. Vectors compare
    // element by element, so the order counts too, and base is read after the call, which relies
    // on with_cors leaving it unchanged.
    Headers expected = base.headers;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(out.headers, expected) << c.origin.value_or("(none)");
  }
}

}  // namespace
