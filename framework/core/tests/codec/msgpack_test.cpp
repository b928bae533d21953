/*
 * Checks the MessagePack codec byte by byte: what the writer emits, what records, argument tuples
 * and dynamic values accept, and how refusals are worded. Inputs are written as hex text with
 * quoted ASCII and turned into bytes by `hex`; outputs are turned back into hex text by `to_hex`,
 * so a mismatch can be read directly. Many refused inputs are cut short on purpose, because
 * decoding stops at the first error and the rest would never be read. Nesting limits and announced
 * lengths are tested at their boundaries, so changing a limit in the codec means changing the
 * counts here.
 */
#include "tavro/codec/msgpack.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "records.hpp"
#include "tavro/codec/args.hpp"
#include "tavro/codec/value.hpp"
#include "tavro_test/hex.hpp"

namespace mp = tavro::codec::msgpack;
using namespace codec_test;
using Bytes = std::vector<std::uint8_t>;

namespace {

using tavro::test::hex;

// Writes two lower-case digits per byte, high half first, with single spaces between, so the bytes
// 0x82 and 0x05 give "82 05". A byte n therefore starts at character 3n, which the tests that take
// a prefix with `substr` rely on.
std::string to_hex(const Bytes& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

// Encodes a value and gives the bytes in the form of `to_hex`; the first three bytes are the first
// 8 characters.
template <class T>
std::string bytes_of(const T& v) {
  return to_hex(mp::to_bytes(v));
}

// ---- writing ---------------------------------------------------------------------------------

TEST(MsgpackWrite, MapHeadersAndStrings) {
  // A map of up to 15 entries has its count in the marker itself, here 0x80 + 8. Larger ones need
  // marker de and a two-byte count: 37 is 0x25 and 28 is 0x1c.
  EXPECT_EQ(mp::to_bytes(Eight{})[0], 0x88);
  EXPECT_EQ(bytes_of(Wide37{}).substr(0, 8), "de 00 25");
  EXPECT_EQ(bytes_of(Wide28{}).substr(0, 8), "de 00 1c");
  // Reads as a map of 2, a 4-byte string "name", a 1-byte string "x", a 1-byte string "n" and the
  // integer 5.
  EXPECT_EQ(bytes_of(Inner{"x", 5}), "82 a4 6e 61 6d 65 a1 78 a1 6e 05");
  EXPECT_EQ(bytes_of(Opt{}), "81 a1 76 c0");  // an absent optional keeps its key

  // The lengths lie on both sides of each header's limit. 31 still fits in the marker (0xa0 + 31 =
  // 0xbf), 32 needs a one-byte length, 256 a two-byte one and 65536 a four-byte one.
  const Bytes s31 = mp::to_bytes(std::string(31, 'a'));
  EXPECT_EQ(s31.size(), 32u);
  EXPECT_EQ(s31[0], 0xbf);
  const Bytes s32 = mp::to_bytes(std::string(32, 'a'));
  EXPECT_EQ(to_hex(Bytes(s32.begin(), s32.begin() + 3)), "d9 20 61");
  const Bytes s256 = mp::to_bytes(std::string(256, 'a'));
  EXPECT_EQ(to_hex(Bytes(s256.begin(), s256.begin() + 3)), "da 01 00");
  const Bytes s64k = mp::to_bytes(std::string(65536, 'a'));
  EXPECT_EQ(to_hex(Bytes(s64k.begin(), s64k.begin() + 5)), "db 00 01 00 00");
}

TEST(MsgpackWrite, Numbers) {
  // The value, not the C++ type, picks the encoding: the shortest form that holds it is used, so
  // an i64 of 5 takes one byte. Non-negative values take the unsigned forms even from a signed
  // type, as 200 does here.
  EXPECT_EQ(bytes_of(std::int64_t{5}), "05");
  EXPECT_EQ(bytes_of(std::int64_t{200}), "cc c8");
  EXPECT_EQ(bytes_of(std::int32_t{-1}), "ff");
  // -32 is the last negative number that fits in the marker byte; -33 needs a separate byte. The
  // next steps come after -128, -32768 and -2147483648, and the rows take the first value past
  // each.
  EXPECT_EQ(bytes_of(std::int32_t{-32}), "e0");
  EXPECT_EQ(bytes_of(std::int32_t{-33}), "d0 df");
  EXPECT_EQ(bytes_of(std::int32_t{-128}), "d0 80");
  EXPECT_EQ(bytes_of(std::int32_t{-129}), "d1 ff 7f");
  EXPECT_EQ(bytes_of(std::int64_t{-32769}), "d2 ff ff 7f ff");
  EXPECT_EQ(bytes_of(std::int64_t{-2147483649LL}), "d3 ff ff ff ff 7f ff ff ff");
  EXPECT_EQ(bytes_of(std::uint16_t{65535}), "cd ff ff");
  EXPECT_EQ(bytes_of(std::uint16_t{404}), "cd 01 94");
  EXPECT_EQ(bytes_of(std::uint32_t{4294967295u}), "ce ff ff ff ff");
  EXPECT_EQ(bytes_of(std::uint64_t{4294967296u}), "cf 00 00 00 01 00 00 00 00");
  EXPECT_EQ(bytes_of(std::int64_t{0}), "00");
  EXPECT_EQ(bytes_of(std::uint16_t{0}), "00");
  EXPECT_EQ(bytes_of(0.5), "cb 3f e0 00 00 00 00 00 00");
  EXPECT_EQ(bytes_of(true), "c3");
  EXPECT_EQ(bytes_of(std::vector<std::string>{"a"}), "91 a1 61");
  // Sixteen elements are one more than the short array marker can count, so the header becomes dc
  // with a two-byte count.
  EXPECT_EQ(bytes_of(std::vector<std::int32_t>(16, 1)).substr(0, 8), "dc 00 10");
}

TEST(MsgpackWrite, LowLevelWriter) {
  Bytes out;
  mp::Writer w(out);
  // The count is written before the entries and nothing closes the map, so the caller must follow
  // it with exactly two keys and two values. "ok" and "data" complete it; the empty array, nil, -1
  // and 128 after them are separate values.
  w.write_map_header(2);
  w.write_str("ok");
  w.write_bool(false);
  w.write_str("data");
  const std::uint8_t raw[] = {1, 2};
  w.write_bin(raw);
  w.write_array_header(0);
  w.write_nil();
  w.write_int(-1);
  w.write_uint(128);
  EXPECT_EQ(to_hex(out), "82 a2 6f 6b c2 a4 64 61 74 61 c4 02 01 02 90 c0 ff cc 80");
}

// ---- reading records -------------------------------------------------------------------------

TEST(MsgpackRead, RoundTrip) {
  Sample s;
  s.text = "t";
  s.code = 65535;
  // The smallest i64 needs the full nine-byte signed form, and 65535 above fills the two-byte
  // unsigned one.
  s.big = std::numeric_limits<std::int64_t>::min();
  s.ok = true;
  s.ratio = -2.5;
  s.note = "n";
  s.tags = {"a", ""};
  s.counts = {{"k", -7}};
  s.inner = {"in", 1};
  s.items = {{"x", 2}, {"y", 3}};
  s.mode = Mode::index;
  s.label = "l";
  auto back = mp::read<Sample>(mp::to_bytes(s));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(MsgpackRead, RecordForms) {
  // By name, by position, in an array; unknown keys skipped however deep.
  auto by_name = mp::read<Inner>(hex("82 a1 'n' 07 a4 'name' a1 'x'"));
  ASSERT_TRUE(by_name);
  EXPECT_EQ(*by_name, (Inner{"x", 7}));
  // Integer keys select fields by position, 0 for `name` and 1 for `n`. Key 5 selects none, so its
  // value, two nested arrays around an empty map, is skipped.
  auto by_position = mp::read<Inner>(hex("83 00 a1 'x' 01 07 05 91 91 80"));
  ASSERT_TRUE(by_position) << by_position.error().message();
  EXPECT_EQ(*by_position, (Inner{"x", 7}));
  auto array = mp::read<Inner>(hex("91 a1 'x'"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (Inner{"x", 0}));
  // The skipped value nests a map, an array, another array with nil, true and a float, and a
  // one-byte extension. A wrong length for one of them would make the reader look for `name` in
  // the wrong place. The name itself arrives as binary, which is accepted as text when it is valid
  // UTF-8.
  auto skipped =
      mp::read<Inner>(hex("82 a3 'zzz' 81 a1 'q' 92 93 c0 c3 cb 00 00 00 00 00 00 00 00 d4 01 02 "
                          "a4 'name' c4 01 'x'"));
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(*skipped, (Inner{"x", 0}));
  auto f = mp::read<Nums>(hex("94 01 d0 fe 02 03"));  // an integer where a float is expected
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(*f, (Nums{1, -2, 2, 3.0}));
}

TEST(MsgpackRead, Messages) {
  struct Case {
    const char* bytes;
    const char* message;
  };
  // Naming a field once by name and once by position is still a duplicate. A short array and an
  // overlong one have different messages. As a key, zero is refused in its signed form d0 00,
  // although the plain 00 selects the first field. Input that ends is worded by place: at a
  // marker, inside a number or length, or inside the contents of a string.
  const Case turn_cases[] = {
      {"", "IO error while reading marker: failed to fill whole buffer"},
      {"c1", "wrong msgpack marker Reserved"},
      {"81 a4 'role' a1 'u'", "missing field `text`"},
      {"80", "missing field `role`"},
      {"82 a4 'role' a1 'u' a4 'role' a1 'u'", "duplicate field `role`"},
      {"82 a4 'role' a1 'u' 00 a1 'u'", "duplicate field `role`"},
      {"91 a1 'u'", "invalid length 1, expected struct Turn with 2 elements"},
      {"93 a1 'u' a1 'v' a1 'w'", "array had incorrect length, expected 2"},
      {"81 ff a1 'u'", "invalid type: integer `-1`, expected field identifier"},
      {"81 d0 00 a1 'u'", "invalid type: integer `0`, expected field identifier"},
      {"81 c0 a1 'u'", "invalid type: unit value, expected field identifier"},
      {"81 90 a1 'u'", "invalid type: sequence, expected field identifier"},
      {"82 a4 'role' 01 a4 'text' a1 'u'", "invalid type: integer `1`, expected a string"},
      {"82 a4 'role' c0 a4 'text' a1 'u'", "invalid type: unit value, expected a string"},
      {"82 a4 'role' cb 40 04 00 00 00 00 00 00 a4 'text' a1 'u'",
       "invalid type: floating point `2.5`, expected a string"},
      {"82 a4 'role' c3", "invalid type: boolean `true`, expected a string"},
      {"82 a4 'role' c4 01 ff", "invalid value: byte array, expected a string"},
      {"82 a4 'role' a2 61 ff",
       "string found to be invalid utf8: invalid utf-8 sequence of 1 "
       "bytes from index 1"},
      {"82 a4 'role' a2 61 e2",
       "string found to be invalid utf8: incomplete utf-8 byte sequence "
       "from index 1"},
      {"82 a4 'role' d4 01 00", "invalid type: newtype struct, expected a string"},
      {"82 a4 'role' 80", "invalid type: map, expected a string"},
      {"a1 'x'", "invalid type: string \"x\", expected struct Turn"},
      {"c3", "invalid type: boolean `true`, expected struct Turn"},
      {"82 a4 'role' d9 05 'ab'", "IO error while reading data: unexpected end of file"},
      {"82 a4 'role' cd 01", "IO error while reading data: failed to fill whole buffer"},
      {"82 a4 'role' a1 'u'", "IO error while reading marker: failed to fill whole buffer"},
      {"de 00", "IO error while reading data: failed to fill whole buffer"},
  };
  for (const auto& c : turn_cases) {
    auto r = mp::read<Turn>(hex(c.bytes));
    // Stops here if the input was accepted, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().message(), c.message) << c.bytes;
  }
  // The header announces four entries but one follows: the bad value is refused before the end of
  // the input matters. 70000 is 0x11170, hence the bytes 00 01 11 70. A value of the wrong size is
  // an invalid value, and one of the wrong kind is an invalid type.
  const Case num_cases[] = {
      {"84 a4 'code' ce 00 01 11 70", "invalid value: integer `70000`, expected u16"},
      {"84 a4 'code' ff", "invalid value: integer `-1`, expected u16"},
      {"84 a5 'score' cf 00 00 00 01 00 00 00 00",
       "invalid value: integer `4294967296`, expected i32"},
      {"84 a4 'code' ca 3f c0 00 00", "invalid type: floating point `1.5`, expected u16"},
      {"84 a5 'ratio' a1 'x'", "invalid type: string \"x\", expected f64"},
  };
  for (const auto& c : num_cases) {
    auto r = mp::read<Nums>(hex(c.bytes));
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().message(), c.message) << c.bytes;
  }
  EXPECT_EQ(mp::read<Moded>(hex("81 a4 'mode' a3 'bad'")).error().message(),
            "unknown variant `bad`, expected `live` or `index`");
}

TEST(MsgpackRead, DepthLimit) {
  // A record at depth 1 whose unknown key holds n nested arrays: 1,024 levels are refused.
  auto nested = [](int arrays) {
    // A map of one entry whose key "x" is not a field of `Inner`, so what follows is skipped
    // rather than decoded.
    Bytes b = hex("81 a1 'x'");
    // 0x91 is an array of one element, so each repetition opens one more level and the final nil
    // closes the chain.
    b.insert(b.end(), static_cast<std::size_t>(arrays), 0x91);
    b.push_back(0xc0);
    return b;
  };
  // The record and 1,022 arrays make 1,023 levels, which pass; the read then fails only because
  // `name` is missing. That message proves that the limit was not what stopped it.
  EXPECT_TRUE(mp::read<Inner>(nested(1022)).error().message() == "missing field `name`");
  EXPECT_EQ(mp::read<Inner>(nested(1023)).error().message(), "depth limit exceeded");
  EXPECT_EQ(mp::skip(nested(1023)).error().message(), "depth limit exceeded");
  // The length covers the whole input: 3 bytes for the header and key, 1,022 array markers and the
  // nil, 1,026 in all.
  EXPECT_EQ(mp::skip(nested(1022)).value(), nested(1022).size());
  EXPECT_EQ(mp::read_value(nested(1023)).error().message(), "depth limit exceeded");
}

// Skipping within a nesting limit of 2: each marker family whole (its length), cut short
// (malformed), and arrays and maps at the limit and one level past it.
TEST(MsgpackSkip, WithinANestingLimit) {
  // The two ways in which a skip can fail. Callers can tell them apart, so the cases below check
  // which one is given and not just that there was a failure.
  const std::expected<std::size_t, mp::SkipError> deep = std::unexpected(mp::SkipError::too_deep);
  const std::expected<std::size_t, mp::SkipError> bad = std::unexpected(mp::SkipError::malformed);
  // Appends n zero bytes to a header, for payloads whose content does not matter. One zero fewer
  // than the marker calls for gives the version that is cut short.
  auto with_zeros = [](std::string_view head, std::size_t n) {
    Bytes b = hex(head);
    b.resize(b.size() + n, 0);
    return b;
  };
  struct Case {
    const char* what;
    Bytes in;
    std::expected<std::size_t, mp::SkipError> want;
  };
  // A successful skip gives the number of bytes of the one value, marker included: uint 16 is 1 +
  // 2 = 3, and ext 8 with two bytes of data is 1 + 1 + 1 + 2 = 5. Only a container with something
  // in it uses up a level, so empty ones and extensions pass at full depth. When a header
  // announces more elements than bytes remain, as 9f does with 15 against 4, malformed is reported
  // before the depth is noticed.
  const std::vector<Case> cases = {
      {"positive fixint", hex("05"), 1},
      {"negative fixint", hex("e0"), 1},
      {"nil", hex("c0"), 1},
      {"false", hex("c2"), 1},
      {"true", hex("c3"), 1},
      {"uint 8", hex("cc ff"), 2},
      {"uint 16", hex("cd 0001"), 3},
      {"uint 32", hex("ce 00000001"), 5},
      {"uint 64", with_zeros("cf", 8), 9},
      {"uint 64 cut short", with_zeros("cf", 7), bad},
      {"int 8", hex("d0 80"), 2},
      {"int 16 cut short", hex("d1 00"), bad},
      {"int 32", hex("d2 ffffffff"), 5},
      {"int 64", with_zeros("d3", 8), 9},
      {"float 32", hex("ca 3f800000"), 5},
      {"float 64 cut short", hex("cb 00"), bad},
      {"fixstr", hex("a2 6162"), 3},
      {"fixstr cut short", hex("a3 6162"), bad},
      {"str 8", hex("d9 01 61"), 3},
      {"str 16", hex("da 0001 61"), 4},
      {"str 32", hex("db 00000001 61"), 6},
      {"str 32 with its length cut short", hex("db 000000"), bad},
      {"bin 8", hex("c4 01 00"), 3},
      {"bin 16", hex("c5 0002 0000"), 5},
      {"bin 32 cut short", hex("c6 00000002 00"), bad},
      {"fixext 1", hex("d4 01 00"), 3},
      {"fixext 2", hex("d5 01 0000"), 4},
      {"fixext 4", with_zeros("d6 01", 4), 6},
      {"fixext 8", with_zeros("d7 01", 8), 10},
      {"fixext 16", with_zeros("d8 01", 16), 18},
      {"fixext 16 cut short", with_zeros("d8 01", 15), bad},
      {"ext 8", hex("c7 02 05 aabb"), 5},
      {"ext 16", hex("c8 0001 05 aa"), 5},
      {"ext 32 without its type byte", hex("c9 00000001"), bad},
      {"the never-used marker", hex("c1"), bad},
      {"no bytes", {}, bad},
      {"fixarray at the limit", hex("91 91 01"), 3},
      {"fixarray past it", hex("91 91 91 01"), deep},
      {"array 16 at the limit", hex("dc 0001 dc 0001 01"), 7},
      {"array 16 past it", hex("dc 0001 dc 0001 dc 0001 01"), deep},
      {"array 32 at the limit", hex("dd 00000001 dd 00000001 01"), 11},
      {"array 32 past it", hex("dd 00000001 dd 00000001 dd 00000001 01"), deep},
      {"fixmap at the limit", hex("81 01 81 01 02"), 5},
      {"fixmap past it", hex("81 01 81 01 81 01 02"), deep},
      {"map 16 at the limit", hex("de 0001 01 de 0001 01 02"), 9},
      {"map 16 past it", hex("de 0001 01 de 0001 01 de 0001 01 02"), deep},
      {"map 32 at the limit", hex("df 00000001 01 df 00000001 01 02"), 13},
      {"map 32 past it", hex("df 00000001 01 df 00000001 01 df 00000001 01 02"), deep},
      {"a map value past it", hex("81 01 81 02 91 01"), deep},
      {"empty arrays and maps past it are no level", hex("91 92 90 80"), 4},
      {"array 16 of none past it", hex("91 91 dc 0000"), 5},
      {"an extension value past it is no level", hex("91 91 d4 01 00"), 5},
      {"siblings at the limit", hex("92 91 01 91 01"), 5},
      {"an array cut short", hex("93 01 02"), bad},
      {"more elements announced than bytes remain, the rest too deep", hex("9f 91 91 91 01"), bad},
      {"a map missing its last value", hex("82 01 02 03"), bad},
      {"the bytes after the value are not read", hex("91 01 c1 c1"), 2},
  };
  // The case's description is printed on failure, as the bytes alone say little about which rule
  // broke.
  for (const auto& c : cases) EXPECT_EQ(mp::skip(c.in, 2), c.want) << c.what;

  // The limit counts from none; past the reader's own budget of 1,024 levels it is too deep too.
  EXPECT_EQ(mp::skip(hex("90"), 0), 1u);
  // With a limit of zero, an array with one element is already too deep, while the empty array
  // above is still one skippable byte.
  EXPECT_EQ(mp::skip(hex("91 01"), 0), deep);
  // 1,100 nested arrays are well inside the 2,000 asked for, so the refusal can only come from the
  // reader's own limit: a larger argument does not raise it.
  Bytes budget(1100, 0x91);
  budget.push_back(0x01);
  EXPECT_EQ(mp::skip(budget, 2000), deep);
}

TEST(MsgpackRead, AnnouncedCountsDoNotReserve) {
  // Four billion announced strings in a few bytes: refused at the end of the input.
  auto r = mp::read<std::vector<std::string>>(hex("dd ff ff ff ff a1 'x'"));
  EXPECT_EQ(r.error().message(), "IO error while reading marker: failed to fill whole buffer");
  // The same for a map: the count claims over four billion entries and no byte follows, so the
  // first key already fails.
  auto v = mp::read_value(hex("df ff ff ff ff"));
  EXPECT_EQ(v.error().message(), "IO error while reading marker: failed to fill whole buffer");
}

// ---- argument tuples -------------------------------------------------------------------------

using I = std::int64_t;
using S = std::string;
using Strings = std::vector<std::string>;

// Gives the message of a refused argument tuple, or "(decoded)" if the bytes were accepted, so a
// wrong acceptance appears as a text mismatch in the table.
template <class Tuple>
std::string args_error(std::string_view bytes) {
  auto r = mp::decode_args<Tuple>(hex(bytes));
  if (r) return "(decoded)";
  return r.error().message();
}

TEST(MsgpackArgs, Refusals) {
  struct Case {
    std::string message;
    std::string expected;
  };
  // The messages are computed while the table is built, because each row needs its own tuple type.
  // Numbers are not converted: 3.0 and the text "20" are both refused as i64, and cf 80 00 ... is
  // 2^63, one above its maximum. Binary in place of an array is read as a sequence of small
  // integers, so 'h' becomes 104 and is then refused as a string. A map is no argument list, even
  // when its size matches.
  const Case cases[] = {
      {args_error<std::tuple<S, S, S>>("92 a1 'a' a1 'b'"),
       "invalid length 2, expected a tuple of size 3"},
      {args_error<std::tuple<I>>("92 01 02"), "array had incorrect length, expected 1"},
      {args_error<std::tuple<I, bool>>("92 01 01"),
       "invalid type: integer `1`, expected a boolean"},
      {args_error<std::tuple<I>>("91 c0"), "invalid type: unit value, expected i64"},
      {args_error<std::tuple<I>>("91 cf 80 00 00 00 00 00 00 00"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {args_error<std::tuple<I>>("91 cb 40 04 00 00 00 00 00 00"),
       "invalid type: floating point `2.5`, expected i64"},
      {args_error<std::tuple<I>>("91 cb 40 08 00 00 00 00 00 00"),
       "invalid type: floating point `3.0`, expected i64"},
      {args_error<std::tuple<I>>("91 a2 '20'"), "invalid type: string \"20\", expected i64"},
      {args_error<std::tuple<I>>("91 d4 01 00"), "invalid type: newtype struct, expected i64"},
      {args_error<std::tuple<S, S, S, S>>(
           "84 a1 'a' a1 'a' a1 'b' a1 'b' a1 'c' a1 'c' a1 'd' a1 'd'"),
       "invalid type: map, expected a tuple of size 4"},
      {args_error<std::tuple<I>>("c0"), "invalid type: unit value, expected a tuple of size 1"},
      {args_error<std::tuple<I>>(""), "IO error while reading marker: failed to fill whole buffer"},
      {args_error<std::tuple<I>>("c1"), "wrong msgpack marker Reserved"},
      {args_error<std::tuple<I>>("91 cd 01"),
       "IO error while reading data: failed to fill whole buffer"},
      {args_error<std::tuple<S>>("91 d9 05 'ab'"),
       "IO error while reading data: unexpected end of file"},
      {args_error<std::tuple<S>>("91 c4 01 ff"), "invalid value: byte array, expected a string"},
      {args_error<std::tuple<S>>("91 a1 ff"),
       "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {args_error<std::tuple<S>>("c4 01 'h'"), "invalid type: integer `104`, expected a string"},
      {args_error<std::tuple<I, I, I>>("c4 02 01 02"),
       "invalid length 2, expected a tuple of size 3"},
      {args_error<std::tuple<I, Strings>>("92 01 c4 01 'h'"),
       "invalid type: integer `104`, expected a string"},
      {args_error<std::tuple<I, Strings>>("92 01 a1 'h'"),
       "invalid type: string \"h\", expected a sequence"},
      {args_error<std::tuple<S>>("92 a1 'a' a1 'b'"), "array had incorrect length, expected 1"},
      {args_error<std::tuple<S>>("90"), "invalid length 0, expected a tuple of size 1"},
      // A turn of the history.
      {args_error<std::tuple<I, S, std::vector<Turn>>>("93 01 a1 'p' 91 91 a1 'u'"),
       "invalid length 1, expected struct Turn with 2 elements"},
      {args_error<std::tuple<I, S, std::vector<Turn>>>("93 01 a1 'p' 91 81 a4 'role' a1 'u'"),
       "missing field `text`"},
      {args_error<std::tuple<I, S, std::vector<Turn>>>("93 01 a1 'p' c4 01 05"),
       "invalid type: integer `5`, expected struct Turn"},
      {args_error<std::tuple<Turn>>("91 ff"), "invalid type: integer `-1`, expected struct Turn"},
      {args_error<std::tuple<Turn>>("91 81 ff a1 'u'"),
       "invalid type: integer `-1`, expected field identifier"},
      // Signed-form keys: refused by the first attempt; the second fails too, on the value, and
      // the first attempt's message is reported.
      {args_error<std::tuple<Turn>>("91 82 d0 00 a1 'u' d0 01 05"),
       "invalid type: integer `0`, expected field identifier"},
  };
  // Both sides are texts, so a failing row shows the actual and the expected message without
  // naming its input.
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST(MsgpackArgs, Accepted) {
  auto url = mp::decode_args<std::tuple<I, S>>(hex("92 07 c4 08 'http://x'"));
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, (std::tuple<I, S>{7, "http://x"}));

  // Binary can stand for the whole argument list, one integer per byte. It holds 3, 9 and 12 for
  // two arguments, and the spare 12 is ignored, whereas a real array with a spare element is
  // refused above.
  auto from_bin = mp::decode_args<std::tuple<I, I>>(hex("c4 03 03 09 0c"));
  ASSERT_TRUE(from_bin);
  EXPECT_EQ(*from_bin, (std::tuple<I, I>{3, 9}));

  // Empty binary holds no elements, so it passes as an empty list of strings; binary with a byte
  // in it is refused there, as an integer is not a string.
  auto empty_list = mp::decode_args<std::tuple<I, S, S, Strings>>(hex("94 01 a1 'u' a1 'q' c4 00"));
  ASSERT_TRUE(empty_list);
  EXPECT_TRUE(std::get<3>(*empty_list).empty());

  // Decoding ends with the announced array: 91 d0 fb is the whole list, holding -5. The bytes
  // behind it are not looked at, not even c1, which is refused wherever a value is expected.
  auto trailing = mp::decode_args<std::tuple<I>>(hex("91 d0 fb ff ff c1"));
  ASSERT_TRUE(trailing);
  EXPECT_EQ(std::get<0>(*trailing), -5);

  // The turn has a third key, "z", whose value is a map around an array of two empty arrays; it
  // has to be stepped over exactly for the list to end in the right place.
  auto unknown_key = mp::decode_args<std::tuple<I, S, std::vector<Turn>>>(
      hex("93 01 a1 'p' 91 83 a4 'role' a1 'u' "
          "a4 'text' a1 't' a1 'z' 81 a1 'q' 92 90 90"));
  ASSERT_TRUE(unknown_key) << unknown_key.error().message();
  EXPECT_EQ(std::get<2>(*unknown_key), (std::vector<Turn>{{"u", "t"}}));

  // Keys 2 and 1000 select no field and are skipped with their values.
  auto positions =
      mp::decode_args<std::tuple<Turn>>(hex("91 84 00 a1 'u' 01 a1 't' 02 91 c0 cd 03 e8 80"));
  ASSERT_TRUE(positions) << positions.error().message();
  EXPECT_EQ(std::get<0>(*positions), (Turn{"u", "t"}));

  // Signed-form keys read by value in the second attempt.
  auto second = mp::decode_args<std::tuple<Turn>>(hex("91 82 d0 00 a1 'u' d1 00 01 a1 't'"));
  // d0 00 and d1 00 01 are 0 and 1 in signed forms of one and two bytes. They select the first and
  // second field just as the plain 00 and 01 do.
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(std::get<0>(*second), (Turn{"u", "t"}));

  // The smallest i64, the only one whose magnitude, 2^63, is too large for the positive range.
  auto big = mp::decode_args<std::tuple<I>>(hex("91 d3 80 00 00 00 00 00 00 00"));
  ASSERT_TRUE(big);
  EXPECT_EQ(std::get<0>(*big), std::numeric_limits<I>::min());

  // A command without arguments still gets an array, an empty one.
  auto none = mp::decode_args<std::tuple<>>(hex("90"));
  EXPECT_TRUE(none);
}

// ---- the dynamic value -----------------------------------------------------------------------

TEST(MsgpackValue, ReadWriteAndIntegersByValue) {
  // Six entries that mix the kinds: integers in longer forms than they need, text that is not
  // UTF-8, binary, a nested array, an extension, a NaN with an extra bit set and an empty map.
  const Bytes in =
      hex("86 d0 05 ff a1 'k' a2 61 ff c4 01 00 93 c0 c2 ca 3f c0 00 00 d5 07 01 02 "
          "cb 7f f8 00 00 00 00 00 00 01 80 cf 00 00 00 00 00 00 00 09 cc 80");
  auto v = mp::read_value(in);
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->kind, mp::Value::Kind::map);
  // The size counts entries, while `items` holds keys and values in turn. Entry i has its key at
  // 2i and its value at 2i + 1, so `items[6]` below is the key of the fourth entry, the extension
  // d5 07.
  ASSERT_EQ(v->size(), 6u);
  EXPECT_EQ(v->items[0].kind, mp::Value::Kind::uint);  // int 8 holding 5
  EXPECT_EQ(v->items[0].uint, 5u);
  // ff is -1. Only negative integers keep the signed kind; the 5 above was sent in a signed form
  // and still became unsigned.
  EXPECT_EQ(v->items[1].kind, mp::Value::Kind::sint);
  EXPECT_EQ(v->items[3].kind, mp::Value::Kind::bin);  // invalid UTF-8 text
  EXPECT_EQ(v->items[6].ext_type, 7);

  Bytes out;
  mp::Writer w(out);
  // The result is read again and compared by value, so the writer is free to choose other bytes
  // than the input had, such as a shorter form for the 9 sent in eight bytes.
  mp::write_dynamic(w, *v);
  auto again = mp::read_value(out);
  ASSERT_TRUE(again);
  // An ordinary comparison of doubles would fail here, as NaN is not equal to itself, so the
  // equality of values has to treat it separately.
  EXPECT_EQ(*again, *v);  // NaN included

  // Skipping and reading must agree on where the value ends; here that is the last byte of the
  // input.
  EXPECT_EQ(mp::skip(in).value(), in.size());
  // A record can also be decoded from a value that was read earlier, with the same result as from
  // the bytes directly.
  auto turn =
      mp::from_value<Turn>(mp::read_value(hex("82 a4 'role' a1 'u' a4 'text' a1 't'")).value());
  ASSERT_TRUE(turn);
  EXPECT_EQ(*turn, (Turn{"u", "t"}));
}

}  // namespace
