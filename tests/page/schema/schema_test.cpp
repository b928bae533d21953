/*
 * Feeds JSON-LD texts through the parser and the walker and checks what the scan collects: types,
 * missing and recommended properties, dates and facts about the organisation behind the site.
 * scan_of does both steps with a fresh SchemaScan each time, so nothing carries over between
 * cases. The last tests cover the depth limit, refused input and the two property helpers, whose
 * ideas of "empty" differ.
 */
#include "page/schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace page = tavro_mox::page;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

page::SchemaScan scan_of(std::string_view text) {
  page::SchemaScan scan;
  // A failed parse is reported here and gives an empty scan. Without that check, tests that expect
  // empty lists would pass on a text that was never read.
  const auto value = page::parse_jsonld_block(text);
  EXPECT_TRUE(value) << text;
  // The walk starts at depth 0; the depth limit is counted from this value.
  if (value) page::walk_jsonld(*value, scan, 0);
  return scan;
}

}  // namespace

TEST(JsonLd, GraphOrganizationAndWebSite) {
  // One object tests several forms at once: the name is trimmed, an address given as an object is
  // read from its "@id", and a single sameAs text becomes a list of one.
  const auto scan = scan_of(R"({"@context":"https://schema.org","@graph":[
    {"@type":"Organization","name":" Acme ","url":{"@id":"https://acme.test/"},
     "sameAs":"https://x.test/acme","logo":"l.png"},
    {"@type":"WebSite","name":"Acme Site","url":"https://acme.test/"}]})");
  EXPECT_EQ(scan.types, (Strings{"Organization", "WebSite"}));
  EXPECT_EQ(scan.entity.org_name, "Acme");
  EXPECT_EQ(scan.entity.org_url, "https://acme.test/");
  EXPECT_EQ(scan.entity.same_as, Strings{"https://x.test/acme"});
  EXPECT_TRUE(scan.entity.has_logo);
  EXPECT_EQ(scan.entity.site_name, "Acme Site");
  EXPECT_TRUE(scan.missing.empty());
  EXPECT_TRUE(scan.recommended.empty());
}

TEST(JsonLd, RequiredAndRecommendedProperties) {
  // The number in the type list is skipped. Each remaining type is checked separately, so the same
  // lack is reported once per type. A blank text and an empty list count as absent.
  auto scan = scan_of(R"({"@type":["Article","NewsArticle",7],"headline":"  ","image":[],
                          "datePublished":" 2024-01-05 ","dateModified":20240105})");
  EXPECT_EQ(scan.types, (Strings{"Article", "NewsArticle"}));
  EXPECT_EQ(scan.missing,
            (Strings{"Article is missing headline", "NewsArticle is missing headline"}));
  // A number is always present; only texts count as dates.
  EXPECT_EQ(scan.recommended, (Strings{"Article has no image", "Article has no author",
                                       "NewsArticle has no image", "NewsArticle has no author"}));
  // One date although the object has two types: dates are gathered per object, not per type. The
  // check is fatal because the next lines read dates[0].
  ASSERT_EQ(scan.dates.size(), 1u);
  EXPECT_EQ(scan.dates[0].source, "schema datePublished");
  EXPECT_EQ(scan.dates[0].text, "2024-01-05");

  EXPECT_TRUE(scan_of(R"({"@type":"Article","headline":0})").missing.empty());
  // Any one of offers, aggregateRating and review is enough, so the review silences that message
  // and only the image and description remain.
  EXPECT_EQ(scan_of(R"({"@type":"Product","name":"P","review":{"x":1}})").recommended,
            (Strings{"Product has no image", "Product has no description"}));
  EXPECT_EQ(scan_of(R"({"@type":"Product","name":"P","image":"i","description":"d"})").recommended,
            Strings{"Product has none of offers, aggregateRating or review"});
  EXPECT_EQ(scan_of(R"({"@type":"Recipe"})").missing,
            (Strings{"Recipe is missing name", "Recipe is missing image"}));
  // Prefixed, full-address and lower-case names are collected but not checked.
  const auto others = scan_of(R"([{"@type":"schema:Article"},{"@type":"https://schema.org/Article"},
                                  {"@type":"article"}])");
  EXPECT_EQ(others.types.size(), 3u);
  EXPECT_TRUE(others.missing.empty());
  // For organisations the full address is recognised, unlike the Article forms above, and the
  // message repeats the type as it was written.
  EXPECT_EQ(scan_of(R"({"@type":"https://schema.org/Organization"})").missing,
            Strings{"https://schema.org/Organization is missing name"});
}

TEST(JsonLd, FaqRule) {
  EXPECT_EQ(scan_of(R"({"@type":"FAQPage","mainEntity":[]})").missing,
            Strings{"FAQPage is missing mainEntity (no questions)"});
  // The first two entries lack a name, which gives 2. The second has its answer text in the second
  // element of a list, so only Q3, with an empty text, lacks an answer. The 5 is not an object and
  // is not counted.
  EXPECT_EQ(scan_of(R"({"@type":"FAQPage","mainEntity":[
      {"acceptedAnswer":{"text":"a"}},
      {"acceptedAnswer":[{"x":1},{"text":"b"}]},
      {"name":"Q3","acceptedAnswer":{"text":""}}, 5]})")
                .missing,
            (Strings{"FAQPage: 2 Questions without a name",
                     "FAQPage: 1 Question without an answer text"}));
  // A single question may stand without a list around it, and a suggested answer is as good as an
  // accepted one.
  EXPECT_TRUE(
      scan_of(R"({"@type":"QAPage","mainEntity":{"name":"Q","suggestedAnswer":{"text":"s"}}})")
          .missing.empty());
}

TEST(JsonLd, OrganisationFacts) {
  // All facts come from the first organisation that has a name. The unnamed one is passed over
  // together with its address "a", and the third cannot replace the second. In sameAs the number
  // is dropped but the empty text is kept.
  const auto first_unnamed = scan_of(R"([{"@type":"Organization","url":"a"},
      {"@type":"LocalBusiness","name":"Second","url":{"@value":" v "},"sameAs":["p",3,""],"logo":{"u":1}},
      {"@type":"Corporation","name":"Third"}])");
  EXPECT_EQ(first_unnamed.entity.org_name, "Second");
  EXPECT_EQ(first_unnamed.entity.org_url, "v");
  EXPECT_EQ(first_unnamed.entity.same_as, (Strings{"p", ""}));
  EXPECT_TRUE(first_unnamed.entity.has_logo);

  EXPECT_TRUE(page::is_organization_type("NewsMediaOrganization"));
  EXPECT_TRUE(page::is_organization_type("Dentist"));
  // The comparison is case-sensitive, and an extra letter at the end is not forgiven.
  EXPECT_FALSE(page::is_organization_type("organization"));
  EXPECT_FALSE(page::is_organization_type("Organizations"));
}

TEST(JsonLd, DepthLimitAndBadInput) {
  // 24 arrays around the object put it at depth 24 (examined); 25 put it beyond.
  const auto nested = [](int n) {
    return std::string(n, '[') + R"({"@type":"Thing"})" + std::string(n, ']');
  };
  EXPECT_EQ(scan_of(nested(24)).types.size(), 1u);
  EXPECT_TRUE(scan_of(nested(25)).types.empty());

  // Empty, cut-off and non-text input gives an empty result instead of an exception.
  for (const char* bad : {"", "{", "{\"@type\":}", "\x01\xff\xfe", "[1,2", "nul"}) {
    EXPECT_FALSE(page::parse_jsonld_block(bad)) << bad;
  }
  // Very deep values are parsed, freed and walked without recursion past the limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(scan_of(deep).types.empty());
}

TEST(JsonLd, PropertyHelpers) {
  const json object = json::parse(R"({"a":" x ","b":{"@id":7,"@value":"v"},"c":null,"d":false,
                                      "e":{},"f":{"@value":" w "}})");
  // Texts are trimmed, and values that are not texts read as "", the same as a missing key. An
  // empty result therefore does not prove that the property is absent.
  EXPECT_EQ(page::property_text(object, "a"), "x");
  EXPECT_EQ(page::property_text(object, "b"), "");  // "@id" wins even when not a text
  EXPECT_EQ(page::property_text(object, "f"), "w");
  EXPECT_EQ(page::property_text(object, "d"), "");
  EXPECT_EQ(page::property_text(object, "zz"), "");
  EXPECT_FALSE(page::has_property(object, "c"));
  // false is a real value and counts as present, while null and an empty object count as absent.
  EXPECT_TRUE(page::has_property(object, "d"));
  EXPECT_FALSE(page::has_property(object, "e"));
  EXPECT_FALSE(page::has_property(object, "zz"));
}
