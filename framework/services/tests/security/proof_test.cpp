/*
 * Checks signing, verification and the hex conversion through direct calls, with no fixture or
 * shared state. Signing is pinned first against published HMAC-SHA256 vectors, so the verification
 * test can take a proof made by sign as its good value and vary it. The hex test covers both
 * directions and the inputs for which from_hex gives no value.
 */
#include "tavro/proof.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using Parts = std::vector<std::string_view>;

TEST(ProofSign, IsHmacSha256OfThePartsJoinedWithBars) {
  struct Case {
    std::string key;
    Parts parts;
    std::string want;
  };
  const std::string long_key(131, '\xaa');
  const Case cases[] = {
      // RFC 4231, test case 2
      {"Jefe",
       {"what do ya want for nothing?"},
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // RFC 4231, test case 6: a key longer than the block is hashed first
      {long_key,
       {"Test Using Larger Than Block-Size Key - Hash Key First"},
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::proof::sign(c.key, c.parts), c.want);

  // The parts are joined with "|": two parts equal the one part holding the bar.
  EXPECT_EQ(tavro::proof::sign("k", {"a", "b"}), tavro::proof::sign("k", {"a|b"}));
  EXPECT_NE(tavro::proof::sign("k", {"a", "b"}), tavro::proof::sign("k", {"ab"}));
  // An empty last part still adds its bar: {"a", ""} signs "a|", not "a".
  EXPECT_NE(tavro::proof::sign("k", {"a", ""}), tavro::proof::sign("k", {"a"}));
}

TEST(ProofVerify, AcceptsOnlyTheExactProof) {
  const std::string key = "Tavro Mox/0123456789abcdef0123456789abcdef";
  const Parts parts = {"TAVRO-SI/2", "Tavro Mox", "server", "c0ffee", "beef"};
  const std::string good = tavro::proof::sign(key, parts);
  std::string upper = good;
  // The lambda takes unsigned char because std::toupper is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string flipped = good;
  // Swaps one hex digit for another, so length and alphabet stay valid and only the value is
  // wrong.
  flipped[10] = flipped[10] == 'a' ? 'b' : 'a';
  std::string non_ascii = good;
  // Two bytes replace two characters: the size stays 64, so the length cannot be the reason for
  // the refusal.
  non_ascii.replace(0, 2, "\xc3\xa9");

  struct Case {
    std::string proof;
    bool want;
  };
  // Of the cut proofs, 63 characters is an odd length, while 62 is well-formed hex for 31 bytes
  // instead of 32.
  const Case cases[] = {
      {good, true},
      {upper, true},
      {good.substr(0, 63), false},
      {good.substr(0, 62), false},
      {good + "00", false},
      {non_ascii, false},
      {flipped, false},
      {"", false},
      {"g" + good.substr(1), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavro::proof::verify(key, parts, c.proof), c.want) << c.proof;

  EXPECT_FALSE(tavro::proof::verify("Tavro Mox/another-token-entirely", parts, good));
  EXPECT_FALSE(
      tavro::proof::verify(key, {"TAVRO-SI/2", "Tavro Mox", "client", "c0ffee", "beef"}, good));
}

TEST(ProofHex, RoundTripsAndRefusesMalformedText) {
  const std::vector<unsigned char> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(tavro::proof::to_hex(bytes), "000fa5ff");
  EXPECT_EQ(tavro::proof::from_hex("000FA5ff"), bytes);
  EXPECT_EQ(tavro::proof::from_hex(""), std::vector<unsigned char>{});
  // Three digits leave half a byte over, which is malformed; the empty text above is zero whole
  // bytes and therefore valid.
  EXPECT_EQ(tavro::proof::from_hex("abc"), std::nullopt);
  EXPECT_EQ(tavro::proof::from_hex("zz"), std::nullopt);
  EXPECT_EQ(tavro::proof::from_hex("\xc3\xa9"), std::nullopt);
}

}  // namespace
