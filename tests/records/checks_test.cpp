// The check records of a page report: their encodings and the reader's refusals.

#include "records/checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/hex_bytes.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox {
namespace {

namespace json = tavro::codec::json;
namespace msgpack = tavro::codec::msgpack;
using Bytes = std::vector<std::uint8_t>;

using test::read_error;

using test::append_str;

using records::Category;
using records::CheckCategory;
using records::CheckStatus;
using records::Status;

// Checks a record in both encodings. The JSON text serves as expected output and as input, so
// writer and reader are each held to the same fixed text. The MessagePack half reads back what was
// just written; its exact bytes are compared separately in the tests below. T needs operator==.
template <class T>
void expect_round_trip(const T& value, const std::string& golden_json) {
  EXPECT_EQ(json::to_string(value), golden_json);
  auto from_json = json::read<T>(golden_json);
  // Must stop here on failure, since the next line dereferences the result. The MessagePack half
  // is then skipped for this record, while the calling test goes on.
  ASSERT_TRUE(from_json) << from_json.error().display();
  EXPECT_EQ(*from_json, value);
  auto from_msgpack = msgpack::read<T>(msgpack::to_bytes(value));
  ASSERT_TRUE(from_msgpack) << from_msgpack.error().message();
  EXPECT_EQ(*from_msgpack, value);
}

// Fixes the field names, their order and the number of entries for each kind of check record.
// Stored data depends on these, so a renamed or reordered field shows up here.
TEST(CheckRecords, GoldenForms) {
  const records::Check check{records::CheckName("title"), "Title tag",    Status::fail,
                             "No <title> found.",         Category::meta, 10};
  expect_round_trip(check, R"({"id":"title","label":"Title tag","status":"fail",)"
                           R"("detail":"No <title> found.","category":"meta","weight":10})");
  // 0x86 is the header of a map with six entries: 0x80 plus the count. A seventh field in Check
  // would turn it into 0x87.
  Bytes expected{0x86};
  // The first element spells out std::pair to give the list its element type; the bare braces
  // after it convert to that type. The order of the pairs is the order of the bytes, so it has to
  // match the record's field order.
  for (auto [key, value] : {std::pair{"id", "title"},
                            {"label", "Title tag"},
                            {"status", "fail"},
                            {"detail", "No <title> found."},
                            {"category", "meta"}}) {
    append_str(expected, key);
    append_str(expected, value);
  }
  // weight is the one field that is not a text, so it is added after the loop. Its value 10 fits
  // in the single byte 0x0a.
  append_str(expected, "weight");
  expected.push_back(0x0a);
  EXPECT_EQ(msgpack::to_bytes(check), expected);

  expect_round_trip(records::CategoryScore{Category::geo, 63, 1, 0, 1},
                    R"({"category":"geo","score":63,"pass":1,"warn":0,"fail":1})");
  expect_round_trip(records::QaPair{"Why?", "Because."},
                    R"({"question":"Why?","answer":"Because."})");
  expect_round_trip(records::Alternate{"x-default", "/"}, R"({"hreflang":"x-default","href":"/"})");
  expect_round_trip(
      records::EntityFacts{"Acme", "https://a.example/", {"https://x.example/a"}, true, ""},
      R"({"org_name":"Acme","org_url":"https://a.example/",)"
      R"("same_as":["https://x.example/a"],"has_logo":true,"site_name":""})");

  // A page declaring no preview property: five empty strings, never absent.
  Bytes social{0x85};
  for (const char* key :
       {"og_title", "og_description", "og_image", "og_site_name", "twitter_card"}) {
    append_str(social, key);
    // 0xa0 is a string of length zero: the marker alone, with no bytes behind it.
    social.push_back(0xa0);
  }
  EXPECT_EQ(msgpack::to_bytes(records::SocialPreview{}), social);
  expect_round_trip(records::SocialPreview{},
                    R"({"og_title":"","og_description":"","og_image":"","og_site_name":"",)"
                    R"("twitter_card":""})");
  // Default-constructed records still announce their full number of fields, five, two and five, so
  // an empty value is written and not dropped. Only the header byte is looked at here.
  EXPECT_EQ(msgpack::to_bytes(records::EntityFacts{})[0], 0x85);
  EXPECT_EQ(msgpack::to_bytes(records::QaPair{})[0], 0x82);
  EXPECT_EQ(msgpack::to_bytes(records::CategoryScore{})[0], 0x85);
}

// A status or category outside the known set must be carried along unchanged, so that a record
// holding one can be read and rewritten without loss.
TEST(CheckRecords, UnknownTextsAndNegativeWeightsSurvive) {
  const records::Check later{records::CheckName("new_check"), "New", CheckStatus("skipped"), "",
                             CheckCategory("voice"),          -1};
  // known() is empty for a text that matches no enumerator, while the text itself stays in the
  // field, as the JSON below shows with "skipped" and "voice".
  EXPECT_EQ(later.status.known(), std::nullopt);
  EXPECT_EQ(later.category.known(), std::nullopt);
  const Bytes bytes = msgpack::to_bytes(later);
  // weight is written last, and -1 takes the single byte 0xff, so the last byte alone shows how a
  // small negative number is encoded.
  EXPECT_EQ(bytes.back(), 0xff);
  expect_round_trip(later, R"({"id":"new_check","label":"New","status":"skipped","detail":"",)"
                           R"("category":"voice","weight":-1})");
  expect_round_trip(records::CategoryScore{CheckCategory("voice"), 5, 0, 0, 0},
                    R"({"category":"voice","score":5,"pass":0,"warn":0,"fail":0})");
  // A record is also accepted as an array of its values in field order. The known words "warn" and
  // "meta" must then compare equal to their enumerators.
  auto positional = json::read<records::Check>(R"(["a","b","warn","d","meta",-40])");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(positional->status, Status::warn);
  EXPECT_EQ(positional->category, Category::meta);
  EXPECT_EQ(positional->weight, -40);
  // -40 is below -32, the lowest value with a one-byte form, so a marker precedes it. The byte
  // itself is 256 - 40 = 216, or 0xd8.
  EXPECT_EQ(msgpack::to_bytes(*positional).back(), 0xd8);  // -40 as 0xd0 0xd8
}

// Refusals for broken JSON input, covering both layouts: objects with missing, repeated or wrongly
// typed fields, and arrays that are too short.
TEST(CheckRecords, Refusals) {
  struct Case {
    // A pointer to one instantiation of read_error, which lets rows for different record types
    // share a single table.
    std::string (*read)(const std::string&);
    const char* text;
    const char* message;
  };
  // The first row lacks both label and weight, and the earlier field is the one named. The row
  // with id twice lacks the other fields as well, yet the repetition is reported, because it is
  // noticed while reading and missing fields only at the end. 3000000000 is a valid integer but
  // exceeds 2147483647, the i32 maximum, so it is an invalid value, whereas 2.5 is an invalid
  // type. The unknown category "m" does not cause an error of its own.
  const Case cases[] = {
      {read_error<records::Check>, R"({"id":"t","status":"pass","detail":"","category":"meta"})",
       "missing field `label`"},
      {read_error<records::Check>,
       R"({"id":"t","label":"l","status":"pass","detail":"","category":"m",)"
       R"("weight":3000000000})",
       "invalid value: integer `3000000000`, expected i32"},
      {read_error<records::Check>,
       R"({"id":"t","label":"l","status":"pass","detail":"","category":"m",)"
       R"("weight":2.5})",
       "invalid type: floating point `2.5`, expected i32"},
      {read_error<records::Check>,
       R"({"id":null,"label":"l","status":"pass","detail":"","category":"m",)"
       R"("weight":1})",
       "invalid type: null, expected a string"},
      {read_error<records::Check>, R"({"id":"a","id":"a"})", "duplicate field `id`"},
      {read_error<records::Check>, R"(["t","l","pass","d","meta"])",
       "invalid length 5, expected struct Check with 6 elements"},
      {read_error<records::CategoryScore>, R"({"category":"meta","score":1,"pass":0,"warn":0})",
       "missing field `fail`"},
      {read_error<records::CategoryScore>, R"(["meta"])",
       "invalid length 1, expected struct CategoryScore with 5 elements"},
      {read_error<records::Alternate>, R"(["en"])",
       "invalid length 1, expected struct Alternate with 2 elements"},
      {read_error<records::QaPair>, R"(["q"])",
       "invalid length 1, expected struct QaPair with 2 elements"},
      {read_error<records::SocialPreview>, R"([])",
       "invalid length 0, expected struct SocialPreview with 5 elements"},
      {read_error<records::EntityFacts>, R"(["a","b",[],true])",
       "invalid length 4, expected struct EntityFacts with 5 elements"},
      {read_error<records::EntityFacts>,
       R"({"org_name":"","org_url":"","same_as":[],"has_logo":"yes",)"
       R"("site_name":""})",
       "invalid type: string \"yes\", expected a boolean"},
      {read_error<records::EntityFacts>,
       R"({"org_name":"","org_url":"","same_as":"x","has_logo":true,)"
       R"("site_name":""})",
       "invalid type: string \"x\", expected a sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace tavro_mox
