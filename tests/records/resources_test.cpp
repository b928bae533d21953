// The resource records of a page report: their encodings, the optional parts and the one
// defaulted field, and the reader's refusals.

#include "records/resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sample_reports.hpp"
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

// Both the text written for a default `Resources` and an input read back below. It is compared
// byte for byte, so key order counts, and the three optional parts appear as `null` instead of
// being dropped.
constexpr const char* kEmptyResources =
    R"({"outbound_total":0,"outbound_checked":0,"dead":[],"unverified":0,"insecure":[],)"
    R"("og_image":null,"canonical":null,"entity":null})";

// JSON is checked as one whole text and then read back. MessagePack is checked by its first byte,
// two byte runs that must occur somewhere in the output, and a full round trip, so a wrong layout
// that the reader happens to accept would still be noticed at those points.
TEST(ResourceRecords, GoldenFullRecord) {
  const records::Resources full = testing::sample_resources();
  const std::string golden =
      R"({"outbound_total":3,"outbound_checked":2,"dead":[{"url":"https://gone.example/",)"
      R"("status":404,"verdict":"dead","detail":"the page is gone","final_url":""}],)"
      R"("unverified":1,"insecure":["http://plain.example/"],"og_image":{"link":{)"
      R"("url":"https://a.example/card.png","status":200,"verdict":"ok","detail":"",)"
      R"("final_url":""},"content_type":"image/png","format":"png","width":1200,"height":630,)"
      R"("bytes":48213},"canonical":{"url":"https://a.example/c","status":301,"verdict":"ok",)"
      R"("detail":"","final_url":"https://a.example/c/"},"entity":{"same_as":[{)"
      R"("url":"https://x.example/acme","status":200,"verdict":"ok","detail":"",)"
      R"("final_url":""}],"wikidata":"Q42","found_by_name":true,)"
      R"("official":["https://a.example/"],"official_matches":true,"error":""}})";
  EXPECT_EQ(json::to_string(full), golden);
  auto back = json::read<records::Resources>(golden);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, full);

  const Bytes bytes = msgpack::to_bytes(full);
  ASSERT_FALSE(bytes.empty());
  // 0x88 is a MessagePack map header with eight entries, one per field of `Resources`, so the
  // record goes out by name and not as an array.
  EXPECT_EQ(bytes[0], 0x88);
  // The run is the key `og_image`, a map of six, the key `link` and a map of five. It proves that
  // nested records are maps too and that `link` is the first entry of the image.
  Bytes image;
  append_str(image, "og_image");
  image.push_back(0x86);
  append_str(image, "link");
  image.push_back(0x85);
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), image.begin(), image.end()), bytes.end());
  Bytes size;
  append_str(size, "bytes");
  // The number is too big for one byte, so it takes the marker 0xcd and two bytes, high byte
  // first: 0xbc55 is 188 * 256 + 85.
  size.insert(size.end(), {0xcd, 0xbc, 0x55});  // 48213
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), size.begin(), size.end()), bytes.end());
  auto decoded = msgpack::read<records::Resources>(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, full);
}

TEST(ResourceRecords, AbsentPartsAreNullInBothForms) {
  EXPECT_EQ(json::to_string(records::Resources{}), kEmptyResources);
  // Built by hand: a map of eight, zeros as the single byte 0x00, empty lists as 0x90 and absent
  // parts as nil, 0xc0. The header counts the absent parts as well, since their keys are still
  // written.
  Bytes expected{0x88};
  for (const char* key : {"outbound_total", "outbound_checked"}) {
    append_str(expected, key);
    expected.push_back(0x00);
  }
  append_str(expected, "dead");
  expected.push_back(0x90);
  append_str(expected, "unverified");
  expected.push_back(0x00);
  append_str(expected, "insecure");
  expected.push_back(0x90);
  for (const char* key : {"og_image", "canonical", "entity"}) {
    append_str(expected, key);
    expected.push_back(0xc0);
  }
  EXPECT_EQ(msgpack::to_bytes(records::Resources{}), expected);

  // Left out and null read the same, and are written back as null.
  auto left_out = json::read<records::Resources>(
      R"({"outbound_total":0,"outbound_checked":0,"dead":[],"unverified":0,"insecure":[]})");
  ASSERT_TRUE(left_out) << left_out.error().display();
  auto nulls = json::read<records::Resources>(kEmptyResources);
  ASSERT_TRUE(nulls) << nulls.error().display();
  EXPECT_EQ(*left_out, records::Resources{});
  EXPECT_EQ(*nulls, records::Resources{});
  EXPECT_EQ(json::to_string(*left_out), kEmptyResources);

  // An array is read by position in field order. Here the nulls have to be spelled out: by name
  // the optional parts may be missing, but an array of seven is refused below.
  auto positional = json::read<records::Resources>(R"([0,0,[],0,[],null,null,null])");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(*positional, records::Resources{});
}

// `final_url` is the one field of a link that may be missing without being optional: it reads as
// an empty string and is written back as `""`, so a short input does not come back out as it went
// in.
TEST(ResourceRecords, LinkStatusFinalUrlDefaultsToEmpty) {
  const records::LinkStatus expected{"https://a.example/", 0, records::LinkVerdict::unverified,
                                     "timed out", ""};
  // Both forms stop after `detail`. Being last in the record is what lets the positional form
  // leave `final_url` out.
  for (const char* text :
       {R"({"url":"https://a.example/","status":0,"verdict":"unverified","detail":"timed out"})",
        R"(["https://a.example/",0,"unverified","timed out"])"}) {
    auto read = json::read<records::LinkStatus>(text);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, expected);
  }
  EXPECT_EQ(json::to_string(expected),
            R"({"url":"https://a.example/","status":0,"verdict":"unverified",)"
            R"("detail":"timed out","final_url":""})");
  // A status of 0 must be the one byte 0x00 right after its key.
  Bytes bytes = msgpack::to_bytes(expected);
  Bytes status;
  append_str(status, "status");
  status.push_back(0x00);
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), status.begin(), status.end()), bytes.end());

  // The verdict is given as a word instead of an enumerator, and must come through writing and
  // reading unchanged.
  const records::LinkStatus later{"u", 404, records::LinkVerdictWord("moved-on"), "", ""};
  bytes = msgpack::to_bytes(later);
  status = {};
  append_str(status, "status");
  // 404 is 0x0194, over 255, hence the marker 0xcd and two bytes.
  status.insert(status.end(), {0xcd, 0x01, 0x94});
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), status.begin(), status.end()), bytes.end());
  auto back = json::read<records::LinkStatus>(json::to_string(later));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->verdict, "moved-on");
}

// Each message is compared in full, so the wording of the reader is part of what is fixed here,
// including the type names and element counts it mentions.
TEST(ResourceRecords, Refusals) {
  struct Case {
    // One instance of `read_error` per record type, all with the same signature, which lets a
    // single table hold cases for four different records.
    std::string (*read)(const std::string&);
    const char* text;
    const char* message;
  };
  // The numbers sit one past the limit: 65536 for a u16 and 9223372036854775808, which is 2^63,
  // for an i64. In the image cases the link is a four-element array, which reads thanks to the
  // default of `final_url`, so the error comes from the image itself. A length error names the
  // full count of five even though four elements are enough for a link.
  const Case cases[] = {
      {read_error<records::LinkStatus>, R"({"url":"u","status":200,"verdict":"ok"})",
       "missing field `detail`"},
      {read_error<records::LinkStatus>, R"(["u",200,"ok"])",
       "invalid length 3, expected struct LinkStatus with 5 elements"},
      {read_error<records::LinkStatus>, R"({"url":"u","status":65536,"verdict":"ok","detail":""})",
       "invalid value: integer `65536`, expected u16"},
      {read_error<records::LinkStatus>,
       R"({"url":"u","status":1,"verdict":"ok","detail":"","final_url":"","final_url":""})",
       "duplicate field `final_url`"},
      {read_error<records::Resources>,
       R"({"outbound_total":0,"outbound_checked":0,"dead":[],)"
       R"("insecure":[]})",
       "missing field `unverified`"},
      {read_error<records::Resources>,
       R"({"outbound_total":0,"outbound_checked":0,"dead":[],)"
       R"("unverified":0})",
       "missing field `insecure`"},
      {read_error<records::Resources>,
       R"({"outbound_total":0,"outbound_checked":0,"dead":[],)"
       R"("unverified":0,"insecure":[],"entity":null,"entity":null})",
       "duplicate field `entity`"},
      {read_error<records::Resources>, R"([0,0,[],0,[],null,null])",
       "invalid length 7, expected struct Resources with 8 elements"},
      {read_error<records::EntityGraph>,
       R"({"same_as":[],"wikidata":"","found_by_name":false,)"
       R"("official":[],"official_matches":false})",
       "missing field `error`"},
      {read_error<records::EntityGraph>, R"([[],"",false,[],false])",
       "invalid length 5, expected struct EntityGraph with 6 elements"},
      {read_error<records::ImageStatus>,
       R"({"link":["u",200,"ok",""],"content_type":"","format":"",)"
       R"("width":0,"height":0})",
       "missing field `bytes`"},
      {read_error<records::ImageStatus>, R"([["u",200,"ok",""],"","",0,0])",
       "invalid length 5, expected struct ImageStatus with 6 elements"},
      {read_error<records::ImageStatus>,
       R"({"link":["u",200,"ok",""],"content_type":"","format":"",)"
       R"("width":0,"height":0,"bytes":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace tavro_mox
