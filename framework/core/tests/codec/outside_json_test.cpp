/*
 * Checks read_outside_json, which parses a text under given bounds and returns either a value or
 * an error with a kind and a message. A table of texts at and just past the bounds pins the kind
 * and, where it is fixed, the exact message. Two further tests cover the content of an accepted
 * text and a read ended through a stop token.
 */
#include "tavro/codec/outside_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>

namespace {

using tavro::codec::OutsideJsonBounds;
using tavro::codec::OutsideJsonError;
using tavro::codec::read_outside_json;
using Kind = OutsideJsonError::Kind;

// Gives depth opening brackets and as many closing ones, valid JSON of 2 * depth bytes: nested(3)
// is "[[[]]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Each bound refuses the text that passes it by one and reads the text at it; the refusal says
// which bound and where.
TEST(OutsideJson, EachBoundRefusesWhatPassesIt) {
  struct Case {
    const char* name;
    std::string text;
    OutsideJsonBounds bounds;
    std::optional<Kind> refused;  // none: read
    // Left empty when the message is not compared, as for syntax errors, whose wording is not
    // pinned.
    std::string why;
  };
  // Sets max_bytes alone, so the depth cases run against the default max_depth, which the first
  // two pin at 128. A megabyte also leaves room for the 400,000 bytes of the 200,000-level text,
  // so depth refuses it and not size.
  const OutsideJsonBounds wide{.max_bytes = 1 << 20};
  // Counts behind the cases: in the object text the third level opens with the bracket at column
  // 11; ["abc"] is 7 bytes and ["abcd"] 8; a string's length leaves out its quotes, so "abcd" is
  // 4.
  const Case cases[] = {
      {"128 levels", nested(128), wide, std::nullopt, ""},
      {"129 levels", nested(129), wide, Kind::too_deep,
       "recursion limit exceeded at line 1 column 129"},
      {"objects count as levels",
       R"({"a":{"b":[1]}})",
       {.max_bytes = 64, .max_depth = 2},
       Kind::too_deep,
       "recursion limit exceeded at line 1 column 11"},
      {"200,000 levels", nested(200'000), wide, Kind::too_deep,
       "recursion limit exceeded at line 1 column 129"},
      {"at the size", R"(["abc"])", {.max_bytes = 7}, std::nullopt, ""},
      {"past the size",
       R"(["abcd"])",
       {.max_bytes = 7},
       Kind::too_large,
       "the text is longer than 7 bytes"},
      {"a string at its bound",
       R"(["abcd"])",
       {.max_bytes = 64, .max_string = 4},
       std::nullopt,
       ""},
      {"a string past its bound",
       R"(["abcde"])",
       {.max_bytes = 64, .max_string = 4},
       Kind::string_too_long,
       "a string is longer than 4 bytes"},
      {"a member name past the bound",
       R"({"abcde":1})",
       {.max_bytes = 64, .max_string = 4},
       Kind::string_too_long,
       "a string is longer than 4 bytes"},
      {"not JSON", "{\n  \"a\": tru\n}", wide, Kind::syntax, ""},
      {"nothing", "", wide, Kind::syntax, ""},
      {"a second value", "[1] [2]", wide, Kind::syntax, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_outside_json(c.text, c.bounds);
    // Must be an ASSERT: the lines below call error(), which is valid only when the read failed.
    ASSERT_EQ(read.has_value(), !c.refused.has_value());
    if (!c.refused) continue;
    EXPECT_EQ(read.error().kind, *c.refused);
    if (!c.why.empty()) EXPECT_EQ(read.error().text, c.why);
    if (*c.refused == Kind::syntax) EXPECT_FALSE(read.error().text.empty());
  }
  // The text has a line break before the bad literal, so this shows that lines are counted. The
  // column is left open.
  const auto error = read_outside_json("{\n  \"a\": tru\n}", wide);
  ASSERT_FALSE(error);
  EXPECT_NE(error.error().text.find(" at line 2 column "), std::string::npos) << error.error().text;
}

// The keys go in as b, a and come out as a, b, so the order meant is sorted, not that of the text.
// Array elements keep their places, and white space around the value is accepted.
TEST(OutsideJson, ReadsWhatItIsGivenWithTheKeysInOrder) {
  const auto read =
      read_outside_json(R"( {"b":[1,2.5,"x",null,true],"a":{"c":-3}} )", {.max_bytes = 1 << 10});
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->dump(), R"({"a":{"c":-3},"b":[1,2.5,"x",null,true]})");
}

TEST(OutsideJson, AStoppedReadEndsWithoutAValue) {
  std::stop_source stop;
  // Requested before the read begins, so the outcome does not hang on timing between threads.
  stop.request_stop();
  std::string many = "[";
  for (int i = 0; i < 100'000; ++i) many += "1,";
  many += "1]";
  // The array is valid and max_bytes equals its size, 200,003 bytes, so neither syntax nor the
  // size bound can end the read in place of the stop.
  const auto read = read_outside_json(many, {.max_bytes = many.size()}, stop.get_token());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Kind::stopped);
  EXPECT_EQ(read.error().text, "reading was stopped");
}

}  // namespace
