// Decoding of command argument arrays: every argument shape, and the exact refusals.

#include "records/args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "support/hex_bytes.hpp"

namespace tavro_mox::records::args {
namespace {

using records::FixTurn;
using test::raw;
using test::str;
using test::unhex;

// The Refusals rows leave this prefix out of their texts, and the comparing loop puts it back, so
// a row holds just the part that differs.
const std::string prefix = "failed to decode command arguments: ";

// Decodes the hex as Args and returns the error's display text, or "decoded" when the input is
// accepted. A wrongly accepted input thus appears as a text mismatch in the caller. The variant
// check is an EXPECT because a function that returns a value cannot use ASSERT.
template <class Args>
std::string refusal(const std::string& hex_text) {
  const auto bytes = unhex(hex_text);
  auto r = decode<Args>(bytes);
  if (r) return "decoded";
  EXPECT_EQ(r.error().variant(), tavro::Error::Variant::Decode);
  return r.error().display();
}

// ASSERT_TRUE leaves this helper alone, not the calling test, so one shape that fails to decode
// does not hide the results of the shapes after it. The check must come before the dereference of
// r, and the hex text is printed because many calls share one test.
template <class Args>
void expect_decodes(const std::string& hex_text, const Args& expected) {
  const auto bytes = unhex(hex_text);
  auto r = decode<Args>(bytes);
  ASSERT_TRUE(r) << hex_text << ": " << r.error().display();
  EXPECT_EQ(*r, expected) << hex_text;
}

// One-letter MessagePack strings as hex, marker included: str("u") is a175, where a1 announces a
// string of one byte. raw, in contrast, gives the bytes without a marker.
const std::string u = str("u"), q = str("q"), p = str("p");

TEST(ArgsDecode, EveryShapeDecodesItsArgumentList) {
  // The first byte is the array header: 91 opens a list of one argument, 96 a list of six. Here 91
  // is followed by 07, the integer 7 in a single byte.
  expect_decodes<OneInt>("9107", OneInt{7});
  expect_decodes<OneInt>("91d38000000000000000", OneInt{std::numeric_limits<std::int64_t>::min()});
  // The largest i64 arrives in the unsigned 64-bit form (cf) and is accepted because its value
  // still fits. One more, cf8000000000000000, is refused in the Refusals test.
  expect_decodes<OneInt>("91cf7fffffffffffffff", OneInt{std::numeric_limits<std::int64_t>::max()});
  expect_decodes<OneInt>("91ff", OneInt{-1});
  // Outer spaces and letter case must come through unchanged; decoding does not trim or normalise
  // a text.
  expect_decodes<OneText>("91" + str(" a/B "), OneText{" a/B "});
  expect_decodes<OneBool>("91c3", OneBool{true});
  expect_decodes<TwoTexts>("92" + str("# Hi") + str("kw"), TwoTexts{"# Hi", "kw"});
  expect_decodes<IntText>("9203" + u, IntText{3, "u"});
  expect_decodes<IntBool>("9203c2", IntBool{3, false});
  // 200 is above 127, the largest integer that fits in one byte, so it needs the cc marker before
  // c8. The space in the hex is only for reading.
  expect_decodes<TwoInts>("9203cc c8", TwoInts{3, 200});
  expect_decodes<ThreeTexts>("93" + str("n") + str("https://e.com") + "a0",
                             ThreeTexts{"n", "https://e.com", ""});
  expect_decodes<IntTwoTexts>("9301" + str("public/llms.txt") + str("x"),
                              IntTwoTexts{1, "public/llms.txt", "x"});
  // The two turns use different layouts on purpose: the first is a map with the keys role and text
  // (82), the second an array of role and text in that order (92). Both must give the same kind of
  // FixTurn.
  expect_decodes<RunFix>(
      "9301" + p + "92" + "82" + str("role") + str("user") + str("text") + str("fix it") + "92"
          + str("assistant") + str("done"),
      RunFix{1, "p", {{TurnRole::user, "fix it"}, {TurnRole::assistant, "done"}}});
  expect_decodes<FourTexts>("94" + u + str("k") + str("audit") + "a0",
                            FourTexts{"u", "k", "audit", ""});
  expect_decodes<IntThreeTexts>("9402" + str("n") + u + "a0", IntThreeTexts{2, "n", "u", ""});
  expect_decodes<ProbeCitations>("9401" + u + q + "92" + str("claude") + str("gemini"),
                                 ProbeCitations{1, "u", "q", {"claude", "gemini"}});
  expect_decodes<ExportPack>("940102" + str("/tmp/x") + "a0", ExportPack{1, 2, "/tmp/x", ""});
  expect_decodes<IntFourTexts>("9501" + u + str("k") + str("audit") + str("de-DE"),
                               IntFourTexts{1, "u", "k", "audit", "de-DE"});
  // The closing 18 is hex for 24, and the a0 before "audit" is an empty string, which has to keep
  // its place for the later arguments to line up.
  expect_decodes<CreateMonitor>("9501" + u + "a0" + str("audit") + "18",
                                CreateMonitor{1, "u", "", "audit", 24});
  // Two lists follow each other here: 91 holds one text and 90 is empty, so the empty one must end
  // up in the last member.
  expect_decodes<ProbeCluster>("9501" + u + q + "91" + str("v") + "90",
                               ProbeCluster{1, "u", "q", {"v"}, {}});
  // cd0100 is a 16-bit integer with its high byte first: 1 * 256 + 0 = 256.
  expect_decodes<CreateProbeSchedule>("9501" + u + q + "90" + "cd0100",
                                      CreateProbeSchedule{1, "u", "q", {}, 256});
  expect_decodes<CrawlSite>("9601" + str("https://e.com/") + "a0" + str("audit") + "a0" + "32",
                            CrawlSite{1, "https://e.com/", "", "audit", "", 50});
}

// Inputs that differ from the plain form and must still decode. Several have a close relative in
// Refusals: surplus bytes in a bin argument list are ignored, while a surplus element in a real
// array is an error.
TEST(ArgsDecode, ToleratedForms) {
  // A bin value holding UTF-8 is a text.
  expect_decodes<IntText>("9201c40d" + raw("https://e.com"), IntText{1, "https://e.com"});
  // A bin value as the argument list is read as its bytes; bytes beyond the tuple are ignored.
  expect_decodes<TwoInts>("c403 03090c", TwoInts{3, 9});
  // An empty bin value is the empty list.
  expect_decodes<ProbeCitations>("9401" + u + q + "c400", ProbeCitations{1, "u", "q", {}});
  // The empty-bin rule also holds for a list of turns. A bin with one byte in it is refused, since
  // that byte is read as an integer where a turn is expected.
  expect_decodes<RunFix>("9301" + p + "c400", RunFix{1, "p", {}});
  // Bytes after the argument list are never read.
  expect_decodes<OneInt>("9105 c1c1", OneInt{5});
  // A turn's unknown key is skipped with its value; keys may be field positions.
  expect_decodes<RunFix>("9301" + p + "91" + "83" + str("role") + str("user") + str("text")
                             + str("t") + str("extra") + "81a1789101",
                         RunFix{1, "p", {{TurnRole::user, "t"}}});
  // Keys 00 and 01 stand for the first and second field of a turn, role and text.
  expect_decodes<RunFix>("9301" + p + "91" + "82" + "00" + str("user") + "01" + str("t"),
                         RunFix{1, "p", {{TurnRole::user, "t"}}});
  // A key in a signed form is refused by the direct reading but read by value afterwards.
  expect_decodes<RunFix>("9301" + p + "91" + "82" + "d000" + str("user") + "d001" + str("t"),
                         RunFix{1, "p", {{TurnRole::user, "t"}}});
}

// Pins the exact wording, and through it the order of the checks: when an input has two faults,
// the expected text shows which one is reported.
TEST(ArgsDecode, Refusals) {
  // got is computed while the table is being built, so the decoding is finished before the loop
  // compares anything. what only labels a failure.
  struct Case {
    const char* what;
    std::string message;
    std::string got;
  };
  // One complete key and value pair of a turn map. Rows add it once or twice after a header whose
  // low digit counts the pairs: 9183 is one turn with three pairs, which leaves room for role
  // twice and text once.
  const std::string turn_user = str("role") + str("user");
  // Too few elements name the length found, too many name just the length expected. In 92c002 both
  // the nil and the extra element are wrong, and the nil wins because elements are read before the
  // count is checked. A float is refused even when whole, as 3.0 shows. In 91a56162 the marker a5
  // promises five bytes but two follow. Bytes of a bin list count as integers, so 68 is reported
  // as 104.
  const Case cases[] = {
      {"create_project given two texts", "invalid length 2, expected a tuple of size 3",
       refusal<ThreeTexts>("92" + str("a") + str("b"))},
      {"delete_report given two ids", "array had incorrect length, expected 1",
       refusal<OneInt>("920102")},
      {"a fault inside the tuple beats the count", "invalid type: unit value, expected i64",
       refusal<OneInt>("92c002")},
      {"toggle_monitor given 1", "invalid type: integer `1`, expected a boolean",
       refusal<IntBool>("920101")},
      {"nil for a boolean", "invalid type: unit value, expected a boolean",
       refusal<OneBool>("91c0")},
      {"nil id", "invalid type: unit value, expected i64", refusal<OneInt>("91c0")},
      {"uint 64 above the range", "invalid value: integer `9223372036854775808`, expected i64",
       refusal<OneInt>("91cf8000000000000000")},
      {"float id", "invalid type: floating point `2.5`, expected i64",
       refusal<OneInt>("91cb4004000000000000")},
      {"whole float id", "invalid type: floating point `3.0`, expected i64",
       refusal<OneInt>("91cb4008000000000000")},
      {"text id", "invalid type: string \"7\", expected i64", refusal<OneInt>("91" + str("7"))},
      {"map of arguments", "invalid type: map, expected a tuple of size 4",
       refusal<FourTexts>("81" + str("url") + u)},
      {"nil arguments", "invalid type: unit value, expected a tuple of size 1",
       refusal<OneInt>("c0")},
      {"reserved marker", "wrong msgpack marker Reserved", refusal<OneInt>("c1")},
      {"empty body", "IO error while reading marker: failed to fill whole buffer",
       refusal<OneInt>("")},
      {"ends inside a number", "IO error while reading data: failed to fill whole buffer",
       refusal<OneInt>("91cd01")},
      {"string runs past the end", "IO error while reading data: unexpected end of file",
       refusal<OneText>("91a56162")},
      {"bin not UTF-8", "invalid value: byte array, expected a string",
       refusal<OneText>("91c401ff")},
      {"integer for text", "invalid type: integer `5`, expected a string",
       refusal<OneText>("9105")},
      {"bin arguments meet a text", "invalid type: integer `104`, expected a string",
       refusal<IntText>("c402 0168")},
      {"bin arguments meet a boolean", "invalid type: integer `1`, expected a boolean",
       refusal<IntBool>("c402 0101")},
      {"bin arguments too short", "invalid length 1, expected a tuple of size 2",
       refusal<TwoInts>("c40105")},
      {"bin engines", "invalid type: integer `65`, expected a string",
       refusal<ProbeCitations>("9401" + u + q + "c40141")},
      {"text for engines", "invalid type: string \"claude\", expected a sequence",
       refusal<ProbeCitations>("9401" + u + q + str("claude"))},
      {"bin history", "invalid type: integer `5`, expected struct FixTurn",
       refusal<RunFix>("9301" + p + "c40105")},
      {"turn of one text", "invalid length 1, expected struct FixTurn with 2 elements",
       refusal<RunFix>("9301" + p + "9191" + str("user"))},
      {"turn of three texts", "array had incorrect length, expected 2",
       refusal<RunFix>("9301" + p + "9193" + str("user") + str("t") + str("x"))},
      {"turn without text", "missing field `text`",
       refusal<RunFix>("9301" + p + "9181" + turn_user)},
      {"empty turn", "missing field `role`", refusal<RunFix>("9301" + p + "9180")},
      {"turn with role twice", "duplicate field `role`",
       refusal<RunFix>("9301" + p + "9183" + turn_user + turn_user + str("text") + str("t"))},
      {"turn as text", "invalid type: string \"hi\", expected struct FixTurn",
       refusal<RunFix>("9301" + p + "91" + str("hi"))},
      {"turn key nil", "invalid type: unit value, expected field identifier",
       refusal<RunFix>("9301" + p + "9182c0" + str("user") + str("text") + str("t"))},
      {"crawl_site short", "invalid length 5, expected a tuple of size 6",
       refusal<CrawlSite>("9501" + u + "a0a0a0")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, prefix + c.message) << c.what;

  // Kept out of the table because only the start of the message is fixed; the text after the colon
  // is not compared. rfind with position 0 matches at the very beginning or not at all. The byte
  // ff can never occur in UTF-8.
  const std::string bad_utf8 = refusal<OneText>("91a1ff");
  EXPECT_EQ(bad_utf8.rfind(prefix + "string found to be invalid utf8: ", 0), 0u) << bad_utf8;
}

TEST(ArgsDecode, DeepNestingIsRefused) {
  // An unknown key of a turn whose value nests past the budget.
  std::string deep = "9301" + p + "9181" + str("x");
  // Each 91 opens an array of one element, so this nests 1,100 arrays below the argument list, the
  // turn list and the turn itself. Skipping an unknown value therefore has to count depth too.
  for (int i = 0; i < 1100; ++i) deep += "91";
  // The innermost array gets its element, which makes the input complete. Without it the bytes
  // would end early, and a different error could be reported.
  deep += "00";
  EXPECT_EQ(refusal<RunFix>(deep), prefix + "depth limit exceeded");
}

}  // namespace
}  // namespace tavro_mox::records::args
