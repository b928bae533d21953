// Open enumerations: a known word reads as its value, any other word is kept as read and written
// back unchanged, in both encodings and through the dynamic value; what is not a string is
// refused as for a text field.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/codec/value.hpp"
#include "tavro_test/hex.hpp"

namespace json = tavro::codec::json;
namespace mp = tavro::codec::msgpack;
using namespace codec_test;
using tavro::codec::OpenEnum;
using tavro::test::hex;

namespace {

// Runs words through OpenEnum<Mode> and checks the typed side, known(), and the text side, word(),
// separately. Matching is exact: "Index" fails on case and "live " on its trailing space, so both
// stay unknown words, as does the empty one.
TEST(OpenEnum, KnownWordsAreValuesAndOtherWordsStayAsRead) {
  struct Case {
    const char* word;
    std::optional<Mode> known;
  };
  const Case cases[] = {
      {"live", Mode::live},    {"index", Mode::index}, {"Index", std::nullopt},
      {"later", std::nullopt}, {"", std::nullopt},     {"live ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const OpenEnum<Mode> open(c.word);
    EXPECT_EQ(open.known(), c.known);
    EXPECT_EQ(open.word(), c.word);
    // c.known is an optional, and an empty optional equals no enumerator. For "later" both this
    // line and the next therefore expect false, so an unknown word may not pass for the first
    // enumerator.
    EXPECT_EQ(open == Mode::live, c.known == Mode::live);
    EXPECT_EQ(open == Mode::index, c.known == Mode::index);
    if (c.known) {
      // Building from the enumerator must give the same object as building from its word, so
      // equality does not depend on which constructor was used.
      EXPECT_EQ(open, OpenEnum<Mode>(*c.known));
    }
  }
  // A default-constructed OpenEnum holds the empty word, not Mode::live, although live is the
  // enumerator with value zero.
  EXPECT_EQ(OpenEnum<Mode>().word(), "");
  EXPECT_EQ(OpenEnum<Mode>(), OpenEnum<Mode>(""));
  EXPECT_NE(OpenEnum<Mode>("later"), OpenEnum<Mode>("sooner"));
}

TEST(OpenEnum, BothEncodingsWriteTheWordAndReadItBack) {
  for (const char* word : {"index", "later", ""}) {
    SCOPED_TRACE(word);
    const Verdict v{OpenEnum<Mode>(word)};
    const std::string text = json::to_string(v);
    // The word is spliced in without escaping, so words added to this loop must not need JSON
    // escapes.
    EXPECT_EQ(text, std::string(R"({"mode":")") + word + R"("})");
    auto from_json = json::read<Verdict>(text);
    ASSERT_TRUE(from_json) << from_json.error().display();
    EXPECT_EQ(*from_json, v);

    const std::vector<std::uint8_t> bytes = mp::to_bytes(v);
    // 81 opens a map of one entry and a4 a string of four bytes, the key.
    std::vector<std::uint8_t> expected = hex("81 a4 'mode'");
    // A short MessagePack string has its length in the low five bits of the header: "index" gives
    // 0xa5 and the empty word 0xa0. This form ends at 31 bytes, so a longer word would need
    // another header here.
    expected.push_back(static_cast<std::uint8_t>(0xa0 + std::string_view(word).size()));
    expected.insert(expected.end(), word, word + std::string_view(word).size());
    EXPECT_EQ(bytes, expected);
    auto from_msgpack = mp::read<Verdict>(bytes);
    ASSERT_TRUE(from_msgpack) << from_msgpack.error().message();
    EXPECT_EQ(*from_msgpack, v);

    auto value = mp::read_value(bytes);
    ASSERT_TRUE(value);
    auto from_value = mp::from_value<Verdict>(*value);
    ASSERT_TRUE(from_value) << from_value.error().message();
    EXPECT_EQ(*from_value, v);
  }
  EXPECT_EQ(json::read<Verdict>(R"({"mode":"live"})")->mode, Mode::live);
}

TEST(OpenEnum, WhatIsNotAStringIsRefusedAsForText) {
  // The column shows how far the reader had got. The 1 is the ninth character, null ends at the
  // twelfth, and a map is refused at column 8, before its brace at column 9 is taken.
  EXPECT_EQ(json::read<Verdict>(R"({"mode":1})").error().display(),
            "invalid type: integer `1`, expected a string at line 1 column 9");
  EXPECT_EQ(json::read<Verdict>(R"({"mode":null})").error().display(),
            "invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(json::read<Verdict>(R"({"mode":{"index":null}})").error().display(),
            "invalid type: map, expected a string at line 1 column 8");
  EXPECT_EQ(mp::read<Verdict>(hex("81 a4 'mode' 01")).error().message(),
            "invalid type: integer `1`, expected a string");
  // Nil is a valid dynamic value, so read_value succeeds and the refusal comes from from_value,
  // which says "unit value" where the JSON reader says "null".
  auto value = mp::read_value(hex("81 a4 'mode' c0"));
  ASSERT_TRUE(value);
  EXPECT_EQ(mp::from_value<Verdict>(*value).error().message(),
            "invalid type: unit value, expected a string");
}

}  // namespace
