/*
 * Pins down the JSON codec's exact output, its accepted input and the wording and position of its
 * errors. Writing tests compare whole strings, reading tests compare decoded records, and round
 * trips join the two directions. Most refusals are tables of input and expected message, run
 * through `read_error`, so a changed column or word fails the row that names the input. The record
 * types come from records.hpp, and their declaration order matters to the expected text and to the
 * array form.
 */
#include "tavro/codec/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "records.hpp"

namespace json = tavro::codec::json;
using namespace codec_test;

namespace {

// Gives the displayed error of a failed read. A read that succeeds gives "(read)", so an input
// accepted by mistake shows up as a plain text mismatch instead of an access to a missing error.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read<T>(text);
  if (r) return "(read)";
  return r.error().display();
}

// ---- writing ---------------------------------------------------------------------------------

TEST(JsonWrite, RecordIsCompactInDeclarationOrder) {
  Sample s;
  s.text = "t";
  s.code = 404;
  s.big = -5;
  s.ok = true;
  s.ratio = 0.5;
  s.tags = {"a", "b"};
  // Given as z, then a, but expected as a, then z: the keys of a map come out sorted, unlike
  // record fields, which keep their declaration order.
  s.counts = {{"z", 1}, {"a", -2}};
  s.inner = {"in", 3};
  s.items = {{"x", 1}};
  s.mode = Mode::index;
  s.label = "l";
  EXPECT_EQ(json::to_string(s),
            R"({"text":"t","code":404,"big":-5,"ok":true,"ratio":0.5,"note":null,)"
            R"("tags":["a","b"],"counts":{"a":-2,"z":1},"inner":{"name":"in","n":3},)"
            R"("items":[{"name":"x","n":1}],"mode":"index","label":"l"})");
}

TEST(JsonWrite, StringEscapes) {
  Inner in{std::string("a\tb\"c\\d/\xc3\xa9\x01\x7f\x08\x0c\n\r\x1f", 17), 0};
  EXPECT_EQ(json::to_string(in),
            "{\"name\":\"a\\tb\\\"c\\\\d/\xc3\xa9\\u0001\x7f\\b\\f\\n\\r\\u001f\",\"n\":0}");
}

TEST(JsonWrite, ShortestDoubles) {
  // The rows straddle the switches between plain and exponent notation: 1e15 is written out but
  // 1e16 is not, and 1e-5 is written out but 1e-6 is not. Whole values in plain notation keep
  // ".0". Near 1234567890123456.7 doubles are 0.25 apart, so the stored value is ...456.75 and one
  // decimal, 8, is enough to identify it. JSON has no NaN or infinity, hence null.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {123456.0, "123456.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json::to_string(value), text) << text;
}

TEST(JsonWrite, DoublesReadBackBitForBit) {
  // A fixed seed repeats the same sequence in each run. Random bit patterns, unlike random values
  // from a range, reach tiny, huge and subnormal exponents alike.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(rng());
    // Infinities and NaNs are written as null, which does not read back as a double.
    if (!std::isfinite(d)) continue;
    const std::string text = json::to_string(d);
    auto back = json::read<double>(text);
    ASSERT_TRUE(back) << text;
    // Compared as bits because == treats 0.0 and -0.0 as equal and would hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(d)) << text;
  }
}

// ---- reading ---------------------------------------------------------------------------------

TEST(JsonRead, DefaultsAndOptionals) {
  // The keys are out of declaration order, `code` holds the largest u16, the integer 1 stands for
  // a double, and the unknown key has a nested value to step over. Whitespace surrounds the
  // document on both sides.
  auto s = json::read<Sample>(
      R"( {"ok":true,"big":-5,"text":"t","code":65535,"ratio":1,"unknown":{"x":[1,{"y":null}]}} )"
      "\n");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->text, "t");
  EXPECT_EQ(s->code, 65535);
  EXPECT_EQ(s->big, -5);
  EXPECT_EQ(s->ratio, 1.0);
  EXPECT_FALSE(s->note.has_value());  // optional and missing: absent
  EXPECT_TRUE(s->tags.empty());
  EXPECT_EQ(s->label, "none");  // default from a function
  EXPECT_EQ(s->mode, Mode::live);

  auto escaped = json::read<Inner>(R"({"n\u0061me":"\u00e9\ud83d\ude00\/","n":-3})");
  ASSERT_TRUE(escaped) << escaped.error().display();
  EXPECT_EQ(escaped->name, "\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_EQ(escaped->n, -3);
}

TEST(JsonRead, ArrayForm) {
  // Elements fill the fields by position. `Inner` may stop after its first element, leaving `n` at
  // 0, whereas a `Turn` with one element is refused in the error table below.
  auto in = json::read<Inner>(R"(["x"])");
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (Inner{"x", 0}));
  auto full = json::read<Turn>(R"([ "a" , "b" ])");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Turn{"a", "b"}));
}

TEST(JsonRead, EnumerationsAndNullAsDefault) {
  auto m = json::read<Moded>(R"({"mode":"index"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mode, Mode::index);
  // A variant may also be written as an object with its name as the key and null as the content.
  auto tagged = json::read<Moded>(R"({"mode":{"index":null}})");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->mode, Mode::index);

  // Null is accepted per field: `value` turns it into 0.0, while `count` in the same record
  // refuses it.
  auto r = json::read<Reading>(R"({"value":null,"count":2})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (Reading{0.0, 2}));
  EXPECT_EQ(read_error<Reading>(R"({"value":1,"count":null})"),
            "invalid type: null, expected i32 at line 1 column 23");
}

TEST(JsonRead, ErrorMessagesAndPositions) {
  struct Case {
    const char* text;
    const char* display;
  };
  // A column is the number of bytes taken from the current line, up to and including the one that
  // decides the error. In `{"role":1`, eight bytes precede the 1, so the column is 9; empty input
  // gives 0. A duplicate key is reported straight after the key, before its value is read. Invalid
  // UTF-8 is reported at the closing quote, one byte past the bad one here. Columns restart after
  // a newline.
  const Case turn_cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{}", "missing field `role` at line 1 column 2"},
      {R"({"role":"u"})", "missing field `text` at line 1 column 12"},
      {R"({"role":"a","role":"a"})", "duplicate field `role` at line 1 column 18"},
      {R"({"role":1,"text":"x"})",
       "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"role":null,"text":"x"})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"role":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"role":"a","text":"b"}x)", "trailing characters at line 1 column 24"},
      {R"({"role":"a","text":"b"}{})", "trailing characters at line 1 column 24"},
      {R"(["a"])", "invalid length 1, expected struct Turn with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Turn with 2 elements at line 1 column 2"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {R"(["a","b",])", "trailing comma at line 1 column 10"},
      {R"(["a",])", "trailing comma at line 1 column 6"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {R"({"role":"a","text":"b",})", "trailing comma at line 1 column 24"},
      {R"({"role" "a"})", "expected `:` at line 1 column 9"},
      {R"({"role":"a" "text":"b"})", "expected `,` or `}` at line 1 column 13"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({,})", "key must be a string at line 1 column 2"},
      {"\"abc\"", "invalid type: string \"abc\", expected struct Turn at line 1 column 5"},
      {"12", "invalid type: integer `12`, expected struct Turn at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {R"({"role":"a\x","text":"b"})", "invalid escape at line 1 column 12"},
      {R"({"role":"\u00"})", "invalid escape at line 1 column 14"},
      {R"({"role":"\ud800"})", "unexpected end of hex escape at line 1 column 16"},
      {R"({"role":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"role":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {"{\"role\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"role\":\"a\xff\"}", "invalid unicode code point at line 1 column 12"},
      {R"({"role":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"role":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"role")", "EOF while parsing an object at line 1 column 7"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\n  \"role\": 5}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      {"{\"role\":\"a\",\r\n\"text\":\"b\"\n}\n x", "trailing characters at line 4 column 2"},
      // Unknown keys: skipped, but only when well-formed.
      {R"({"x":[1,,2],"role":"a","text":"b"})", "expected value at line 1 column 9"},
      {R"({"x":[1,],"role":"a","text":"b"})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,},"role":"a"})", "key must be a string at line 1 column 13"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {"{\"x\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      // Both required fields missing: the first in declaration order is named.
      {R"({"other":1})", "missing field `role` at line 1 column 11"},
  };
  for (const auto& c : turn_cases) EXPECT_EQ(read_error<Turn>(c.text), c.display) << c.text;

  // An integer outside the target's range is an invalid value, while a number of another form is
  // an invalid type. -0 counts as floating point to keep its sign, and so does
  // 18446744073709551616, which is 2^64 and fits no 64-bit integer. For a list or object the
  // column stops before the bracket. Most rows hold one field, because a bad value is reported
  // before missing fields are looked for.
  const Case num_cases[] = {
      {R"({"code":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {R"({"code":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
      {R"({"code":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 11"},
      {R"({"code":1e2})", "invalid type: floating point `100.0`, expected u16 at line 1 column 11"},
      {R"({"code":-0})", "invalid type: floating point `-0.0`, expected u16 at line 1 column 10"},
      {R"({"code":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u16 at line 1 column 28"},
      {R"({"code":"abc"})", "invalid type: string \"abc\", expected u16 at line 1 column 13"},
      {R"({"code":"a\"b"})", "invalid type: string \"a\\\"b\", expected u16 at line 1 column 14"},
      {R"({"code":[1]})", "invalid type: sequence, expected u16 at line 1 column 8"},
      {R"({"code": {}})", "invalid type: map, expected u16 at line 1 column 9"},
      {R"({"code":01})", "invalid number at line 1 column 10"},
      {R"({"code":1.})", "invalid number at line 1 column 11"},
      {R"({"code":1.)", "EOF while parsing a value at line 1 column 10"},
      {R"({"code":1e})", "invalid number at line 1 column 11"},
      {R"({"code":-)", "EOF while parsing a value at line 1 column 9"},
      {R"({"code":-x})", "invalid number at line 1 column 10"},
      {R"({"score":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 20"},
      {R"({"elapsed":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"ratio":1e400})", "number out of range at line 1 column 14"},
      {R"({"ratio":tru})", "expected ident at line 1 column 13"},
      {R"({"ratio":null})", "invalid type: null, expected f64 at line 1 column 13"},
      {R"({"code":1,"score":2,"elapsed":4294967295,"ratio":1e-400,"code":1})",
       "duplicate field `code` at line 1 column 62"},
  };
  for (const auto& c : num_cases) EXPECT_EQ(read_error<Nums>(c.text), c.display) << c.text;

  // The message lists the accepted names, and the position is the end of the string: 8 bytes
  // before it and 7 for "bogus" with its quotes make 15.
  EXPECT_EQ(read_error<Moded>(R"({"mode":"bogus"})"),
            "unknown variant `bogus`, expected `live` or `index` at line 1 column 15");
  EXPECT_EQ(read_error<Moded>(R"({"mode":1})"), "expected value at line 1 column 9");
  EXPECT_EQ(read_error<Inner>(R"({"name":"a","n":1,"n":2})"),
            "duplicate field `n` at line 1 column 21");
  // The position is the closing brace of the inner object, byte 59, not that of the outer one at
  // 60, so a missing field is reported where its own record ends.
  EXPECT_EQ(read_error<Sample>(R"({"text":"a","code":1,"big":1,"ok":true,"ratio":1,"inner":{}})"),
            "missing field `name` at line 1 column 59");
}

TEST(JsonRead, NumbersInRange) {
  auto n =
      json::read<Nums>(R"({"code":65535,"score":-2147483648,"elapsed":4294967295,"ratio":-0})");
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, (Nums{65535, -2147483648, 4294967295u, -0.0}));
  // The comparison above cannot see the sign, as -0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit(n->ratio));
  // Too small for a double, so it becomes zero, whereas the too large 1e400 is refused in the
  // table above.
  auto tiny = json::read<double>("1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, 0.0);
  // 2^64 is beyond the 64-bit integers but is a power of two, so the double holds it exactly.
  auto big = json::read<double>("18446744073709551616");
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, 18446744073709551616.0);
  auto i64min = json::read<std::int64_t>("-9223372036854775808");
  ASSERT_TRUE(i64min);
  EXPECT_EQ(*i64min, std::numeric_limits<std::int64_t>::min());
  // One below the smallest i64 no longer fits an integer, so the number is treated as floating
  // point and refused for its type, not for its range.
  EXPECT_EQ(
      json::read<std::int64_t>("-9223372036854775809").error().display(),
      "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20");
  EXPECT_EQ(json::read<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
}

TEST(JsonRead, RecursionLimit) {
  // Gives `depth` opening brackets followed by as many closing ones; nested(2) is "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::read<Tree>(nested(127)));
  // The 128th opening bracket is the one refused, which is why the column equals the depth.
  EXPECT_EQ(read_error<Tree>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Ignored values have no depth limit, only well-formedness.
  const std::string deep = "{\"x\":" + nested(5000) + ",\"kids\":[]}";
  EXPECT_TRUE(json::read<Tree>(deep));
}

TEST(JsonRead, RoundTrip) {
  Sample s;
  s.text = "line\nbreak \"quoted\" \xe2\x82\xac";
  s.code = 7;
  // The smallest i64 has no positive counterpart of the same type, so it catches a codec that
  // negates the value to print or parse it.
  s.big = std::numeric_limits<std::int64_t>::min();
  s.ratio = 1.5e-7;
  s.note = "n";
  s.tags = {"", "x"};
  s.counts = {{"k", 1}};
  s.items = {{"a", -1}, {"b", 2}};
  s.mode = Mode::index;
  const std::string text = json::to_string(s);
  auto back = json::read<Sample>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, s);
  // Writing the decoded record again must give the same text, which also catches a difference that
  // the record's own == might not see.
  EXPECT_EQ(json::to_string(*back), text);
}

}  // namespace
