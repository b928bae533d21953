/*
 * Checks the exact bytes and headers of the replies that the protocol, facade and asset helpers
 * build, with no window involved. Each test makes a Reply by a direct call and compares it with
 * MessagePack written out by hand, joined by cat from hex, msgpack_str and raw text. Success
 * replies share one expected header list, ok_headers, while error and asset replies have lists of
 * their own. Where whole header lists are compared, they are ordered vectors, so a change of order
 * fails as well as a change of value.
 */
#include "tavro/shell/protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavro_test/hex.hpp"
#include "tavro_test/msgpack_text.hpp"

using namespace tavro;
using namespace tavro::shell;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

using tavro::test::msgpack_str;

using tavro::test::hex;
// Joins the pieces in the order given and adds nothing between them, so a MessagePack container's
// header byte has to be a piece of its own, and its count must match the entries that follow.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Gives the characters without a MessagePack length prefix, unlike msgpack_str. It serves for
// plain-text bodies and for text whose prefix is spelled out by hand.
Bytes raw_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

const Headers ok_headers = {{"content-type", "application/msgpack"},
                            {"cache-control", "no-store"},
                            {"x-tavro-status", "ok"}};

struct Chosen {
  std::string id, path, name, kind;
};
// The order of the fields here is the order of the keys in the "documents" case below: id, path,
// name, kind. Four fields make the map header 84, so adding or moving a field changes those
// expected bytes.
constexpr auto describe(codec::type_t<Chosen>) {
  using namespace codec;
  return record<Chosen>("ChosenFile", field<&Chosen::id>("id"), field<&Chosen::path>("path"),
                        field<&Chosen::name>("name"), field<&Chosen::kind>("kind"));
}

TEST(Protocol, SuccessRepliesCarryTheirBodyAndTheThreeHeaders) {
  using nlohmann::json;
  struct Case {
    const char* what;
    Reply reply;
    Bytes body;
  };
  // Several values sit just past a size limit of MessagePack. -200 is below the int8 limit of -128
  // and takes d1 with two bytes; 65536 is one past uint16 and takes ce with four. A text of 32
  // bytes is one too long for the short form, which ends at 31, so its prefix is d9 20.
  const std::vector<Case> cases = {
      {"absent json", protocol::respond(std::nullopt), hex("c0")},
      {"json null", protocol::respond(json(nullptr)), hex("c0")},
      {"json booleans", protocol::respond(json::array({true, false})), hex("92 c3 c2")},
      {"json 300", protocol::respond(json(300)), hex("cd 012c")},
      {"json -1", protocol::respond(json(-1)), hex("ff")},
      {"json -200", protocol::respond(json(-200)), hex("d1 ff38")},
      {"json signed but positive", protocol::respond(json(std::int64_t{5})), hex("05")},
      {"json 1.5", protocol::respond(json(1.5)), hex("cb 3ff8000000000000")},
      {"json text", protocol::respond(json("hé")), hex("a3 68c3a9")},
      {"json object in key order", protocol::respond(json::parse(R"({"b":1,"a":[2,{}]})")),
       cat({hex("82"), msgpack_str("a"), hex("92 02 80"), msgpack_str("b"), hex("01")})},
      {"optional string", protocol::respond_optional_string("x"), hex("a1 78")},
      {"no string", protocol::respond_optional_string(std::nullopt), hex("c0")},
      {"strings", protocol::respond_strings({"a", "bc"}), hex("92 a1 61 a2 6263")},
      {"no strings", protocol::respond_strings({}), hex("90")},
      {"string", protocol::respond_string(std::string(32, 'z')),
       cat({hex("d9 20"), raw_bytes(std::string(32, 'z'))})},
      {"int", protocol::respond_int(-129), hex("d1 ff7f")},
      {"int max", protocol::respond_int(INT64_MAX), hex("cf 7fffffffffffffff")},
      {"size", protocol::respond_size(65536), hex("ce 00010000")},
      {"bool", protocol::respond_bool(false), hex("c2")},
      {"nil", protocol::respond_nil(), hex("c0")},
      {"documents",
       protocol::respond_documents(std::vector<Chosen>{{"7", "/d/a.md", "a.md", "document"}}),
       cat({hex("91 84"), msgpack_str("id"), msgpack_str("7"), msgpack_str("path"),
            msgpack_str("/d/a.md"), msgpack_str("name"), msgpack_str("a.md"), msgpack_str("kind"),
            msgpack_str("document")})},
      {"encoded batch", protocol::respond_encoded(hex("90")), hex("90")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, 200) << c.what;
    EXPECT_EQ(c.reply.headers, ok_headers) << c.what;
    EXPECT_EQ(c.reply.body, c.body) << c.what;
  }
}

TEST(Protocol, AbilitiesLeaveOutWhatIsEmpty) {
  using protocol::Abilities;
  using protocol::WindowAbilities;
  // Two finished map entries without a map header. Each case puts the header in front: 82 when
  // these two stand alone, 83 when masked or window follows as a third.
  const Bytes loaded_star = cat(
      {msgpack_str("loaded"), hex("c3"), msgpack_str("abilities"), hex("91"), msgpack_str("*")});
  struct Case {
    const char* what;
    Abilities abilities;
    Bytes body;
  };
  // An empty masked list and an absent window leave out their keys. A window that is present but
  // empty still writes "deny" as an empty array and leaves out "only"; with an allow list its map
  // grows from 81 to 82, and "only" comes before "deny".
  const std::vector<Case> cases = {
      {"bare", {true, "*", {}, std::nullopt}, cat({hex("82"), loaded_star})},
      {"masked",
       {true, "*", {"fs.write"}, std::nullopt},
       cat({hex("83"), loaded_star, msgpack_str("masked"), hex("91"), msgpack_str("fs.write")})},
      {"deny only",
       {true, "*", {}, WindowAbilities{std::nullopt, {}}},
       cat({hex("83"), loaded_star, msgpack_str("window"), hex("81"), msgpack_str("deny"),
            hex("90")})},
      {"allow and deny",
       {true, "*", {}, WindowAbilities{{{"crawl"}}, {"fs"}}},
       cat({hex("83"), loaded_star, msgpack_str("window"), hex("82"), msgpack_str("only"),
            hex("91"), msgpack_str("crawl"), msgpack_str("deny"), hex("91"), msgpack_str("fs")})},
  };
  for (const auto& c : cases) {
    const Reply r = protocol::respond_abilities(c.abilities);
    EXPECT_EQ(r.headers, ok_headers) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
}

TEST(Protocol, UpdateStatusHoldsTwoToSixEntries) {
  // available and ready are written even when false, which gives the lower bound of two entries;
  // the four optional texts add one entry apiece when set.
  protocol::UpdateStatus bare;
  EXPECT_EQ(protocol::respond_update_status(bare).body,
            cat({hex("82"), msgpack_str("available"), hex("c2"), msgpack_str("ready"), hex("c2")}));
  // Aggregate initialisation goes by position: available, version, notes, error, ready, restart. A
  // member inserted in the middle of the struct would shift these values.
  protocol::UpdateStatus full{true, "2.0", "notes", "offline", true, "now"};
  EXPECT_EQ(protocol::respond_update_status(full).body,
            cat({hex("86"), msgpack_str("available"), hex("c3"), msgpack_str("version"),
                 msgpack_str("2.0"), msgpack_str("notes"), msgpack_str("notes"),
                 msgpack_str("error"), msgpack_str("offline"), msgpack_str("ready"), hex("c3"),
                 msgpack_str("restart"), msgpack_str("now")}));
  protocol::UpdateStatus some;
  some.error = "offline";
  EXPECT_EQ(protocol::respond_update_status(some).body,
            cat({hex("83"), msgpack_str("available"), hex("c2"), msgpack_str("error"),
                 msgpack_str("offline"), msgpack_str("ready"), hex("c2")}));
}

TEST(Protocol, ErrorRepliesArePlainTextWithoutCacheControl) {
  const Reply owned = protocol::error_response(403, "denied", "this window only reads");
  EXPECT_EQ(owned.status, 403);
  EXPECT_EQ(owned.headers, (Headers{{"content-type", "text/plain; charset=utf-8"},
                                    {"x-tavro-status", "error"},
                                    {"x-tavro-error-kind", "denied"}}));
  EXPECT_EQ(owned.body, raw_bytes("this window only reads"));

  const Reply constant = protocol::error_response_str(400, "bad-request", "naïve\n");
  EXPECT_EQ(constant.status, 400);
  EXPECT_EQ(constant.header("x-tavro-error-kind"), "bad-request");
  EXPECT_EQ(constant.body, raw_bytes("naïve\n"));  // unchanged, nothing added
  EXPECT_FALSE(constant.header("cache-control"));

  // msgpack_err names no kind, so the x-tavro-error-kind header is missing altogether; comparing
  // the full list would also catch one sent empty.
  const Reply plain = protocol::msgpack_err("unknown deeplink op: x");
  EXPECT_EQ(plain.status, 500);
  EXPECT_EQ(plain.headers,
            (Headers{{"content-type", "text/plain; charset=utf-8"}, {"x-tavro-status", "error"}}));
  EXPECT_EQ(plain.body, raw_bytes("unknown deeplink op: x"));

  // A local error type with nothing but display() is enough for error_text_reply, which takes its
  // text from there and answers with the same headers as msgpack_err.
  struct IoError {
    std::string display() const { return "disk full"; }
  };
  const Reply io = facades::error_text_reply(IoError{});
  EXPECT_EQ(io.headers, plain.headers);
  EXPECT_EQ(io.body, raw_bytes("disk full"));
}

TEST(Protocol, AssetHeadsCarryNoStatusHeaderAndNoBody) {
  const Reply whole = assets::build_response(200, {"text/css", "max-age=60", std::nullopt});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers, (Headers{{"content-type", "text/css"},
                                    {"cache-control", "max-age=60"},
                                    {"accept-ranges", "bytes"}}));
  EXPECT_TRUE(whole.body.empty());
  const Reply range = assets::build_response(206, {"image/png", "no-cache", "\"abc\""});
  EXPECT_EQ(range.status, 206);
  // The count is asserted first because headers[3] would read past the end of a shorter list.
  ASSERT_EQ(range.headers.size(), 4u);
  EXPECT_EQ(range.headers[3], (std::pair<std::string, std::string>{"etag", "\"abc\""}));
  EXPECT_FALSE(range.header("x-tavro-status"));
}

}  // namespace
