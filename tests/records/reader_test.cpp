// The reader view, its blocks and the passages: their encodings and the reader's refusals.

#include "records/reader.hpp"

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

// In a raw string the \t and \" stay as two characters each, so they are JSON escapes, and the
// reader must turn them into a real tab and quotes. The figures agree with each other: the blocks
// have 3 + 5 = 8 words, and the 12 boilerplate words are counted apart.
constexpr const char* kViewJson =
    R"({"source":"main","blocks":[{"kind":"h2","text":"What is it?","words":3,"tokens_before":0,)"
    R"("is_question":true,"in_budget":true},{"kind":"p","text":"A tool\tthat \"audits\" pages.",)"
    R"("words":5,"tokens_before":3,"is_question":false,"in_budget":true}],"words":8,)"
    R"("boilerplate_words":12,"tokens":10,"budget_tokens":2000,"budget_block":-1,)"
    R"("truncated":false})";

TEST(ReaderEncoding, GoldenView) {
  const records::ReaderView view = testing::sample_reader();
  EXPECT_EQ(json::to_string(view), kViewJson);
  auto back = json::read<records::ReaderView>(kViewJson);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, view);

  // The empty view: the value a report without `reader` takes.
  records::ReaderView empty;
  // Eight fields give the header 0x88. The bytes are built key by key, so a field that was moved
  // or left out when empty would break the comparison.
  Bytes expected{0x88};
  append_str(expected, "source");
  append_str(expected, "");
  append_str(expected, "blocks");
  expected.push_back(0x90);
  // These five counters are neighbours in the record and all start at 0, one byte each. That
  // includes budget_block, whose empty value is 0 and not -1.
  for (const char* key :
       {"words", "boilerplate_words", "tokens", "budget_tokens", "budget_block"}) {
    append_str(expected, key);
    expected.push_back(0x00);
  }
  append_str(expected, "truncated");
  expected.push_back(0xc2);
  EXPECT_EQ(msgpack::to_bytes(empty), expected);
  EXPECT_EQ(json::to_string(empty),
            R"({"source":"","blocks":[],"words":0,"boilerplate_words":0,"tokens":0,)"
            R"("budget_tokens":0,"budget_block":0,"truncated":false})");

  // Everything fits: budget_block -1 is one byte.
  const Bytes bytes = msgpack::to_bytes(view);
  Bytes tail;
  append_str(tail, "budget_block");
  tail.push_back(0xff);
  append_str(tail, "truncated");
  tail.push_back(0xc2);
  // The comparison below takes its length from tail alone, so the encoded view must be at least
  // that long before it runs.
  ASSERT_GE(bytes.size(), tail.size());
  // Compares backwards from the last byte, which shows that budget_block and truncated close the
  // record without spelling out everything before them.
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), bytes.rbegin()));
  auto decoded = msgpack::read<records::ReaderView>(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, view);
}

TEST(ReaderEncoding, BlockAndPassageGoldenBytes) {
  const records::ReaderBlock block{"quote", "Hi", 1, 2000, false, false};
  Bytes expected{0x86};
  append_str(expected, "kind");
  append_str(expected, "quote");
  append_str(expected, "text");
  append_str(expected, "Hi");
  append_str(expected, "words");
  expected.push_back(0x01);
  append_str(expected, "tokens_before");
  // The number 2000 is 0x07d0, above the one-byte limit of 255, so it is written as 0xcd and two
  // bytes with the high byte first.
  expected.insert(expected.end(), {0xcd, 0x07, 0xd0});
  append_str(expected, "is_question");
  expected.push_back(0xc2);
  append_str(expected, "in_budget");
  expected.push_back(0xc2);
  EXPECT_EQ(msgpack::to_bytes(block), expected);

  // The heading and strengths are left empty to show that they are written as an empty string and
  // an empty array instead of being dropped.
  const records::Passage passage{3, "Text", 30, 100, "", {}, {"Add a number."}, false};
  EXPECT_EQ(json::to_string(passage),
            R"({"index":3,"text":"Text","words":30,"score":100,"heading":"","strengths":[],)"
            R"("gaps":["Add a number."],"in_budget":false})");
  const Bytes bytes = msgpack::to_bytes(passage);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], 0x88);
  // An empty array is 0x90 and an array of one is 0x91. Searching for both lists in one run also
  // checks that gaps follows strengths directly.
  Bytes lists;
  append_str(lists, "strengths");
  lists.push_back(0x90);
  append_str(lists, "gaps");
  lists.push_back(0x91);
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), lists.begin(), lists.end()), bytes.end());
  auto back = msgpack::read<records::Passage>(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, passage);
}

TEST(ReaderReading, TextsAreKeptAsRead) {
  // The kind is kept as plain text and is not checked against a list, so a word such as "marquee"
  // reads without error and is stored unchanged.
  auto block = json::read<records::ReaderBlock>(
      R"({"kind":"marquee","text":"x","words":1,"tokens_before":0,"is_question":false,"in_budget":true})");
  ASSERT_TRUE(block) << block.error().display();
  EXPECT_EQ(block->kind, "marquee");
  auto positional = json::read<records::ReaderBlock>(R"(["pre","x y",2,7,false,true])");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(*positional, (records::ReaderBlock{"pre", "x y", 2, 7, false, true}));
}

// Every field of the three records is required, by key and by position.
TEST(ReaderReading, Refusals) {
  // No field here has a default, so the position named equals the number of values given: five
  // values leave position 5 empty.
  EXPECT_EQ(read_error<records::ReaderBlock>(R"(["p","x",1,0,false])"),
            "invalid length 5, expected struct ReaderBlock with 6 elements");
  EXPECT_EQ(read_error<records::ReaderView>(R"(["main",[],0,0,0,2000,-1])"),
            "invalid length 7, expected struct ReaderView with 8 elements");
  EXPECT_EQ(read_error<records::Passage>(R"([0,"t",1,50,"",[],[]])"),
            "invalid length 7, expected struct Passage with 8 elements");
  EXPECT_EQ(read_error<records::ReaderView>(
                R"({"source":"main","blocks":[],"words":0,"boilerplate_words":0,"tokens":0,)"
                R"("budget_tokens":2000,"budget_block":-1})"),
            "missing field `truncated`");
  // Several fields are missing, and the one named is the first in declaration order, words.
  EXPECT_EQ(read_error<records::Passage>(R"({"index":0,"text":"t"})"), "missing field `words`");
  EXPECT_EQ(
      read_error<records::ReaderBlock>(
          R"({"kind":"p","text":"x","words":1,"tokens_before":0,"is_question":0,"in_budget":true})"),
      "invalid type: integer `0`, expected a boolean");
  // The value 2147483648 is one more than the largest signed 32-bit number, 2147483647. It is
  // refused rather than wrapped to a negative count.
  EXPECT_EQ(
      read_error<records::ReaderBlock>(
          R"({"kind":"p","text":"x","words":2147483648,"tokens_before":0,"is_question":false,"in_budget":true})"),
      "invalid value: integer `2147483648`, expected i32");
  // The elements of a list are checked as strictly as the fields: one number among the strengths
  // fails the whole passage.
  EXPECT_EQ(
      read_error<records::Passage>(
          R"({"index":0,"text":"t","words":1,"score":50,"heading":"","strengths":[1],"gaps":[],"in_budget":true})"),
      "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace tavro_mox
