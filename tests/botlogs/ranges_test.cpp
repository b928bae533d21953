// Published address ranges: reading a document and testing addresses against its ranges.

#include "botlogs/ranges.hpp"

#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace tavro_mox::botlogs {
namespace {

// Gives parse_ranges short JSON texts and stored publisher documents, then tests contains and
// parse_ip with tables of cases. Parsing answers either a list with its label and ranges or an
// error text, so the tests check for success before they look inside. Expected ranges are built by
// range(), which uses parse_ip itself and throws through value() when a network in a test is
// mistyped.
IpRange range(std::string_view network, std::uint8_t prefix) {
  return {parse_ip(network).value(), prefix};
}

TEST(ParseRanges, ObjectsArraysAndLabels) {
  const auto google = parse_ranges(
      R"({"creationTime": "2025-01-01T00:00:00", "prefixes": [{"ipv4Prefix": "192.0.2.0/24"},
          {"ipv6Prefix": "2001:db8::/32"}]})");
  ASSERT_TRUE(google) << google.error();
  EXPECT_EQ(google->published, "2025-01-01T00:00:00");
  EXPECT_EQ(google->ranges,
            (std::vector<IpRange>{range("192.0.2.0", 24), range("2001:db8::", 32)}));

  // A bare address becomes a range of its full length, here /32. An array has no place for a
  // label, so `published` stays empty.
  const auto array = parse_ranges(R"(["192.0.2.1", "2001:db8::/48"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->published, "");
  EXPECT_EQ(array->ranges, (std::vector<IpRange>{range("192.0.2.1", 32), range("2001:db8::", 48)}));

  struct Label {
    std::string document;
    std::string published;
  };
  // creationTime goes before syncToken, and its mere presence decides: with the number 5 there,
  // the label is empty and syncToken is not tried. Numbers are not turned into text.
  for (const Label& c : {
           Label{R"({"syncToken": "1700000000", "prefixes": ["192.0.2.0/24"]})", "1700000000"},
           Label{R"({"syncToken": "1", "creationTime": "2", "prefixes": ["192.0.2.0/24"]})", "2"},
           Label{R"({"creationTime": 5, "syncToken": "1", "prefixes": ["192.0.2.0/24"]})", ""},
           Label{R"({"syncToken": 17, "prefixes": ["192.0.2.0/24"]})", ""},
       }) {
    EXPECT_EQ(parse_ranges(c.document).value().published, c.published) << c.document;
  }
}

TEST(ParseRanges, UnusableEntriesAreSkipped) {
  // One sign before the length is accepted, two are not. Blanks around the entry or after the
  // slash are dropped, but one before the slash spoils it. An object whose ipv4Prefix is not text
  // is skipped even though its ipv6Prefix is good.
  const auto parsed = parse_ranges(R"({"prefixes": [
      "192.0.2.0/33", "2001:db8::/129", "192.0.2.0/-1", "192.0.2.0/ab", "192.0.2.0 /24", "",
      "192.0.2.0/", "192.0.2.0/+24", "192.0.2.0/++24", "fe80::1%eth0", "[2001:db8::1]",
      {"ipv4Prefix": 5, "ipv6Prefix": "2001:db8::/32"}, {"other": "192.0.2.0/24"}, 7, null,
      "  198.51.100.0/ 24  ", {"prefix": "203.0.113.0/24"}, {"ipv6Prefix": "::ffff:192.0.2.0/120"}]})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->ranges,
            (std::vector<IpRange>{range("192.0.2.0", 24), range("198.51.100.0", 24),
                                  range("203.0.113.0", 24), range("::ffff:192.0.2.0", 120)}));
}

TEST(ParseRanges, DocumentsWithoutRanges) {
  // Valid JSON of the wrong shape gets the same message as an empty list; only text that does not
  // parse gets the other one.
  for (const std::string document :
       {R"({"prefixes": []})", "{}", R"("192.0.2.0/24")", "[]", R"({"prefixes": ["x"]})",
        R"({"prefixes": {"a": "192.0.2.0/24"}})", "5"}) {
    EXPECT_EQ(parse_ranges(document).error(), "the file lists no address ranges") << document;
  }
  const auto broken = parse_ranges("{\"prefixes\": [");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("not JSON: ")) << broken.error();
}

TEST(ParseRanges, EachPublishersOwnShape) {
  struct Case {
    const char* file;
    std::size_t ranges;
    const char* published;
  };
  // Labels are kept exactly as published, so the number of fraction digits and the final Z differ
  // between files.
  for (const Case& c : {Case{"ranges/googlebot.json", 4, "2025-03-07T14:46:24.000000"},
                        Case{"ranges/bingbot.json", 3, "2025-03-01T00:00:00.0000000Z"},
                        Case{"ranges/gptbot.json", 3, "2025-03-05T17:20:00.000000"},
                        Case{"ranges/chatgpt-user.json", 2, "2025-03-05T17:20:00.000000"},
                        Case{"ranges/applebot.json", 3, "2025-02-20T00:00:00Z"},
                        Case{"ranges/perplexitybot.json", 2, "2025-01-28T10:00:00.000000"}}) {
    const auto parsed = parse_ranges(testing::read_file(c.file));
    ASSERT_TRUE(parsed) << c.file << ": " << parsed.error();
    EXPECT_EQ(parsed->ranges.size(), c.ranges) << c.file;
    EXPECT_EQ(parsed->published, c.published) << c.file;
  }
}

TEST(Contains, FamiliesPrefixesAndMappedAddresses) {
  struct Case {
    IpRange range;
    std::string address;
    bool inside;
  };
  const std::vector<Case> cases = {
      {range("192.0.2.0", 24), "192.0.2.77", true},
      {range("192.0.2.0", 24), "192.0.3.1", false},
      {range("192.0.2.128", 25), "192.0.2.127", false},
      {range("192.0.2.255", 24), "192.0.2.1", true},  // bits beyond the prefix are ignored
      {range("::ffff:192.0.2.0", 120), "192.0.2.77", true},
      {range("192.0.2.0", 24), "::ffff:192.0.2.77", true},
      {range("192.0.2.0", 24), "2001:db8::1", false},
      {range("192.0.2.0", 24), "::192.0.2.77", false},  // IPv4-compatible is not mapped
      {range("0.0.0.0", 0), "203.0.113.9", true},
      {range("::", 0), "2001:db8::1", true},
      {range("::", 0), "192.0.2.1", true},  // as ::ffff:192.0.2.1
      {range("2001:db8::", 32), "2001:db8:ffff::1", true},
      {range("2001:db8::", 33), "2001:db8:8000::1", false},
      {range("2001:db8::1", 128), "2001:db8::1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains(c.range, parse_ip(c.address).value()), c.inside) << c.address;
  }
}

TEST(ParseIp, WholeTextsOnly) {
  EXPECT_TRUE(parse_ip("192.0.2.1"));
  EXPECT_TRUE(parse_ip("2001:db8::1"));
  EXPECT_TRUE(parse_ip("::ffff:192.0.2.1"));
  // Nothing is trimmed here; the blanks that range entries may carry are removed by parse_ranges.
  // Leading zeros, zone names and brackets are refused too.
  for (const std::string& text : std::vector<std::string>{
           "", "-", "crawler.example.com", " 192.0.2.1", "192.0.2.1 ", "192.0.2", "192.0.2.256",
           "01.2.3.4", "fe80::1%eth0", "[2001:db8::1]", std::string(100, '1')}) {
    EXPECT_FALSE(parse_ip(text)) << text;
  }
}

}  // namespace
}  // namespace tavro_mox::botlogs
