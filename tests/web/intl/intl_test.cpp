/*
 * Checks the parsing of language tags of the form language-script-region, the sentences shown for
 * bad ones, and the Accept-Language value built from a locale. The tag cases run as one
 * parameterized test that compares the whole result, so a wrong error kind fails just as a wrong
 * tag does. The two country notes are shared constants because parse_tag, region_note and
 * tag_error_message must all give the same wording.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/intl/language.hpp"

namespace tavro_mox::web::intl {
namespace {

struct TagCase {
  std::string text;
  std::expected<LanguageTag, TagError> expected;
};

LanguageTag tag(std::string language, std::optional<std::string> script = std::nullopt,
                std::optional<std::string> region = std::nullopt) {
  return LanguageTag{std::move(language), std::move(script), std::move(region)};
}

// Builds an error without a text of its own. Errors of kind Note are written out in the cases,
// since they carry their sentence with them.
std::unexpected<TagError> error(TagErrorKind kind) {
  return std::unexpected(TagError{kind, {}});
}

class ParseTag : public testing::TestWithParam<TagCase> {};

TEST_P(ParseTag, ChecksTheShape) {
  EXPECT_EQ(parse_tag(GetParam().text), GetParam().expected);
}

constexpr std::string_view kUk = "\"UK\" is not an ISO 3166-1 country code \u2014 use GB";
constexpr std::string_view kEu =
    "\"EU\" is not a country \u2014 target countries individually, or use x-default";

// Good tags are trimmed and put in standard case: "zh-hant-tw" gives zh, Hant, TW. The bad ones
// also fix the order of the checks. "x_" is an underscore error although its language is bad too,
// and "1-2-3-4" is reported for its four parts before its language is looked at. A part that fits
// neither script nor region is a region error, as is the empty part in "en-" or "en--US".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTag,
    testing::Values(
        TagCase{"en", tag("en")}, TagCase{"  EN-us\t", tag("en", std::nullopt, "US")},
        TagCase{"zh-hant-tw", tag("zh", "Hant", "TW")}, TagCase{"ZH-HANT", tag("zh", "Hant")},
        TagCase{"es-419", tag("es", std::nullopt, "419")},
        TagCase{"fil-PH", tag("fil", std::nullopt, "PH")},
        TagCase{"en-GB", tag("en", std::nullopt, "GB")},
        TagCase{"en_US", error(TagErrorKind::Underscore)},
        TagCase{"x_", error(TagErrorKind::Underscore)}, TagCase{"", error(TagErrorKind::Empty)},
        TagCase{" \t\n", error(TagErrorKind::Empty)}, TagCase{"e", error(TagErrorKind::Language)},
        TagCase{"engl", error(TagErrorKind::Language)},
        TagCase{"-US", error(TagErrorKind::Language)},
        TagCase{"1a-US", error(TagErrorKind::Language)},
        TagCase{"x-default", error(TagErrorKind::Language)},
        TagCase{"en-Latn-US-x", error(TagErrorKind::TooManySubtags)},
        TagCase{"1-2-3-4", error(TagErrorKind::TooManySubtags)},
        TagCase{"en-US-GB", error(TagErrorKind::TooManySubtags)},
        TagCase{"en-US-Latn", error(TagErrorKind::Region)},
        TagCase{"zh-Hant-Hans", error(TagErrorKind::Region)},
        TagCase{"en-", error(TagErrorKind::Region)}, TagCase{"en--US", error(TagErrorKind::Region)},
        TagCase{"en-USA", error(TagErrorKind::Region)},
        TagCase{"en-12", error(TagErrorKind::Region)},
        TagCase{"en-\u00e9\u00e9", error(TagErrorKind::Region)},
        TagCase{"en-UK", std::unexpected(TagError{TagErrorKind::Note, kUk})},
        TagCase{"en-uk", std::unexpected(TagError{TagErrorKind::Note, kUk})},
        TagCase{"en-Latn-UK", std::unexpected(TagError{TagErrorKind::Note, kUk})},
        TagCase{"en-EU", std::unexpected(TagError{TagErrorKind::Note, kEu})}));

TEST(TagErrorMessage, GivesTheSentences) {
  EXPECT_EQ(tag_error_message({TagErrorKind::Empty, {}}), "empty value");
  EXPECT_EQ(tag_error_message({TagErrorKind::Underscore, {}}),
            "uses \"_\" \u2014 BCP 47 wants \"-\" (e.g. en-US)");
  EXPECT_EQ(tag_error_message({TagErrorKind::Language, {}}),
            "language must be a 2\u20133 letter ISO 639 code");
  EXPECT_EQ(tag_error_message({TagErrorKind::Region, {}}),
            "region must be a 2-letter ISO 3166-1 code (or a 3-digit UN M.49 code)");
  EXPECT_EQ(tag_error_message({TagErrorKind::TooManySubtags, {}}),
            "too many subtags for language-script-region");
  // For a Note the message is the sentence carried by the error, passed on unchanged.
  EXPECT_EQ(tag_error_message(parse_tag("en-uk").error()), kUk);
}

TEST(RegionNote, OnlyForUkAndEu) {
  EXPECT_EQ(region_note("UK"), kUk);
  EXPECT_EQ(region_note("uk"), kUk);
  EXPECT_EQ(region_note("Eu"), kEu);
  EXPECT_EQ(region_note("GB"), std::nullopt);
  // The code must match as a whole; beginning with "UK" is not enough.
  EXPECT_EQ(region_note("UKR"), std::nullopt);
  EXPECT_EQ(region_note(""), std::nullopt);
}

// The locale comes first as written, apart from trimming, and the bare language follows in lower
// case with a lower weight: "FR-CA" gives "FR-CA,fr;q=0.9". A locale that is just a language has
// nothing to add, so "DE" stays "DE". Whatever parse_tag rejects gives no value, and that includes
// "en-UK".
TEST(AcceptLanguage, AddsTheBareLanguageForRegionsAndScripts) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"de-DE", "de-DE,de;q=0.9"},
      {"pt-br", "pt-br,pt;q=0.9"},
      {"zh-Hant", "zh-Hant,zh;q=0.9"},
      {"FR-CA", "FR-CA,fr;q=0.9"},
      {" de ", "de"},
      {"DE", "DE"},
      {"de_DE", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"en-UK", std::nullopt},
      {"english", std::nullopt}};
  for (const auto& [locale, value] : cases) EXPECT_EQ(accept_language(locale), value) << locale;
}

}  // namespace
}  // namespace tavro_mox::web::intl
