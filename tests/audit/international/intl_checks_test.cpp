// The international checks built from a page's hreflang annotations, its final address, its
// canonical link and its html lang attribute.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audit/checks/international.hpp"
#include "support/check_rows.hpp"
#include "web/intl/language.hpp"

namespace {

using tavro_mox::records::Alternate;
using tavro_mox::records::Check;
namespace records = tavro_mox::records;
using records::Status;
namespace audit = tavro_mox::audit;

// Runs hreflang_checks over a table of pages and compares the whole returned list with the list
// written out in each row. An IntlCase carries the annotations, the canonical link, the html lang
// value and the expected checks; HreflangRules passes them on together with this page address,
// which is the same for every row. The expected lists are put together from the shared constants
// and small builders below, so a row spells out what differs from a clean set. When there are
// annotations, five checks come first; the x-default, canonical and lang checks follow in that
// order, each when its own condition holds.
constexpr const char* kPage = "https://example.com/en/";

// Supplies the label for check(), so that rows name a check by its id alone. An id with no line
// here gets "?", so a new check needs its label added before a row can expect it.
std::string label_of(const std::string& id) {
  if (id == "hreflang") return "hreflang annotations";
  if (id == "hreflang_syntax") return "hreflang syntax";
  if (id == "hreflang_self") return "hreflang self-reference";
  if (id == "hreflang_absolute") return "Absolute hreflang URLs";
  if (id == "hreflang_conflicts") return "Conflicting hreflang targets";
  if (id == "hreflang_x_default") return "x-default fallback";
  if (id == "hreflang_canonical") return "hreflang vs canonical";
  if (id == "lang_hreflang_match") return "lang matches hreflang";
  return "?";
}

// Builds one expected check in the international category, looking the label up from the id.
// Weight comes before detail in the arguments, but it goes in last when the Check is filled, after
// the category.
records::Check check(std::string id, records::Status status, std::int32_t weight,
                     std::string detail) {
  std::string label = label_of(id);
  return records::Check{records::CheckName(id),
                        std::move(label),
                        status,
                        std::move(detail),
                        records::Category::international,
                        weight};
}

// The outcomes of a clean set, used as the unchanged parts of the cases below.
const records::Check kSyntaxPass =
    check("hreflang_syntax", Status::pass, 8, "All language tags are well-formed.");
// Expected as long as each href has a scheme and a host. One relative href, such as "/de/",
// replaces this pass with a fail that lists the offending hrefs, and an x-default entry is held to
// the same rule.
const records::Check kAbsolutePass =
    check("hreflang_absolute", Status::pass, 6, "Every href is fully-qualified.");
// The rule is one URL per tag, not one tag per URL: "en" and "x-default" both pointing at the page
// still give this pass.
const records::Check kConflictsPass =
    check("hreflang_conflicts", Status::pass, 6, "Each language tag points at exactly one URL.");
// Expected in two situations: the page is missing from the set, or it is listed under x-default
// alone. An x-default entry names a fallback and not a language, so it does not count as the
// page's own entry.
const records::Check kSelfFail =
    check("hreflang_self", Status::fail, 7,
          "This page is not listed in its own hreflang set. Each page must "
          "reference itself, otherwise search engines discard the whole set.");
// Expected when a set has at least two entries besides x-default and no x-default. The entries are
// counted, not the distinct languages: "en" and "EN" with two URLs already lead to this warning,
// while a lone "en" gives no x-default check at all.
const records::Check kXDefaultWarn =
    check("hreflang_x_default", Status::warn, 4,
          "No x-default. Visitors whose language matches none of the variants get no declared "
          "fallback \u2014 add x-default pointing at your language selector or primary version.");
// Needs two other entries as well as the x-default. With "en" and "x-default" alone the check is
// left out instead of passing.
const records::Check kXDefaultPass =
    check("hreflang_x_default", Status::pass, 4,
          "An x-default fallback is declared for unmatched languages.");

// Builds the opening check of a set that has annotations. The count covers every entry, x-default
// and repeats included: "en", "de" and "X-Default" give "3 annotations found, including
// x-default.", and a single "en" gives "1 annotation found."
records::Check found(int n, bool x_default) {
  return check("hreflang", Status::pass, 4,
               std::to_string(n) + " annotation" + (n == 1 ? "" : "s") + " found"
                   + (x_default ? ", including x-default" : "") + ".");
}

// The tag is quoted as the page wrote it, even if it is malformed: "DE" stays "DE" and "en_US"
// stays "en_US". Having a self-reference is judged apart from the syntax of its tag, so one row
// can fail hreflang_syntax and still pass here.
records::Check self_pass(const std::string& tag) {
  return check("hreflang_self", Status::pass, 7,
               "The set references this page as \"" + tag + "\".");
}

// The argument is the opening of the sentence, with the count, the word "tag" or "tags" and the
// reasons, but no final period, because the fixed ending starts with one. At most five tags are
// listed: six refused tags read "6 invalid tags: ..." with five reasons and then "(+1 more)".
records::Check syntax_fail(const std::string& count_and_list) {
  return check("hreflang_syntax", Status::fail, 8,
               count_and_list + ". Google ignores the entire annotation set when a tag is "
                                "malformed.");
}

// The list holds one text for each pair of entries that share a tag but differ in URL. Three "en"
// entries with three URLs make three pairs (1-2, 1-3 and 2-3), so the same text is expected three
// times. Tags are compared without regard to case and shown in lower case.
records::Check conflicts_fail(const std::string& list) {
  return check("hreflang_conflicts", Status::fail, 6,
               list + ". One language tag can only point at one URL; conflicting entries "
                      "invalidate the set.");
}

// One row of the table: what the page declares and every check that must come back.
struct IntlCase {
  // Becomes the last part of the test's name through the lambda at the end of the table, so it
  // must be unique and made of letters, digits and underscores.
  const char* name;
  std::vector<Alternate> alternates;
  // Empty optional means the page has no canonical link, which gives no canonical check. A
  // relative link such as "/en/" gives none either.
  std::optional<std::string> canonical;
  // An empty string stands for a page without a lang value. It may have spaces around it: " de-CH
  // " is reported as "de-CH".
  std::string html_lang;
  // The complete list in order. A check that must not be built is stated by leaving it out.
  std::vector<records::Check> expected;
};

class HreflangRules : public testing::TestWithParam<IntlCase> {};

// One body serves every row. Comparing whole lists means that an extra, missing or misplaced check
// fails the row, just as a changed sentence does.
TEST_P(HreflangRules, BuildsTheChecksInOrder) {
  const IntlCase& c = GetParam();
  // The function takes a view while the row owns a string. The view points into the test
  // parameter, which outlives the call, and it stays empty when the row has no canonical link.
  std::optional<std::string_view> canonical;
  if (c.canonical) canonical = *c.canonical;
  EXPECT_EQ(audit::checks::hreflang_checks(c.alternates, kPage, canonical, c.html_lang),
            c.expected);
}

// This address and the next share the host of the page and differ from it in the path, so each
// counts as another URL when a tag is repeated.
const std::string kDe = "https://example.com/de/";
const std::string kFr = "https://example.com/fr/";

INSTANTIATE_TEST_SUITE_P(
    Table, HreflangRules,
    testing::Values(
        IntlCase{"no_alternates_is_one_info",
                 {},
                 std::string(kPage),
                 "en",
                 {check("hreflang", Status::info, 0,
                        "No hreflang annotations. Correct for a single-market page; required "
                        "once the same content exists for more than one language or country.")}},
        IntlCase{"single_self_entry_builds_no_x_default_check",
                 {{"en", kPage}},
                 std::nullopt,
                 "",
                 {found(1, false), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass}},
        IntlCase{"two_languages_without_x_default_warn",
                 {{"en", kPage}, {"de", kDe}},
                 std::nullopt,
                 "",
                 {found(2, false), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass,
                  kXDefaultWarn}},
        IntlCase{"x_default_in_any_case_counts",
                 {{"en", kPage}, {"de", kDe}, {"X-Default", "https://example.com/"}},
                 std::nullopt,
                 "",
                 {found(3, true), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass,
                  kXDefaultPass}},
        IntlCase{"one_language_and_x_default_builds_no_x_default_check",
                 {{"en", kPage}, {"x-default", kPage}},
                 std::nullopt,
                 "",
                 {found(2, true), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass}},
        IntlCase{"underscore_and_region_note_refused",
                 {{"en_US", kPage}, {"en-UK", kDe}, {"x-default", kFr}},
                 std::nullopt,
                 "",
                 {found(3, true),
                  syntax_fail("2 invalid tags: \"en_US\" \u2014 uses \"_\" \u2014 BCP 47 wants "
                              "\"-\" (e.g. en-US), \"en-UK\" \u2014 \"UK\" is not an ISO 3166-1 "
                              "country code \u2014 use GB"),
                  self_pass("en_US"), kAbsolutePass, kConflictsPass, kXDefaultPass}},
        IntlCase{"more_than_five_refusals_are_counted",
                 {{"a", "https://e.com/1"},
                  {"b", "https://e.com/2"},
                  {"c", "https://e.com/3"},
                  {"d", "https://e.com/4"},
                  {"e", "https://e.com/5"},
                  {"f", "https://e.com/6"},
                  {"en", kPage}},
                 std::nullopt,
                 "",
                 {found(7, false),
                  syntax_fail("6 invalid tags: \"a\" \u2014 language must be a 2\u20133 letter "
                              "ISO 639 code, \"b\" \u2014 language must be a 2\u20133 letter "
                              "ISO 639 code, \"c\" \u2014 language must be a 2\u20133 letter "
                              "ISO 639 code, \"d\" \u2014 language must be a 2\u20133 letter "
                              "ISO 639 code, \"e\" \u2014 language must be a 2\u20133 letter "
                              "ISO 639 code (+1 more)"),
                  self_pass("en"), kAbsolutePass, kConflictsPass, kXDefaultWarn}},
        IntlCase{"one_relative_href_singular",
                 {{"en", kPage}, {"de", "/de/"}},
                 std::nullopt,
                 "",
                 {found(2, false), kSyntaxPass, self_pass("en"),
                  check("hreflang_absolute", Status::fail, 6,
                        "1 href is not fully-qualified: /de/. hreflang requires absolute URLs "
                        "including the scheme and host."),
                  kConflictsPass, kXDefaultWarn}},
        IntlCase{"relative_hrefs_plural_x_default_included",
                 {{"en", kPage}, {"de", "/de/"}, {"x-default", "fr/"}},
                 std::nullopt,
                 "",
                 {found(3, true), kSyntaxPass, self_pass("en"),
                  check("hreflang_absolute", Status::fail, 6,
                        "2 hrefs are not fully-qualified: /de/, fr/. hreflang requires absolute "
                        "URLs including the scheme and host."),
                  kConflictsPass, kXDefaultPass}},
        IntlCase{"same_tag_two_urls_conflict",
                 {{"en", kPage}, {"EN", kDe}},
                 std::nullopt,
                 "",
                 {found(2, false), kSyntaxPass, self_pass("en"), kAbsolutePass,
                  conflicts_fail("\"en\" \u2192 2 different URLs"), kXDefaultWarn}},
        IntlCase{"three_conflicting_entries_give_one_text_per_pair",
                 {{"en", kPage}, {"en", kDe}, {"en", kFr}},
                 std::nullopt,
                 "",
                 {found(3, false), kSyntaxPass, self_pass("en"), kAbsolutePass,
                  conflicts_fail("\"en\" \u2192 2 different URLs, \"en\" \u2192 2 different "
                                 "URLs, \"en\" \u2192 2 different URLs"),
                  kXDefaultWarn}},
        IntlCase{"a_conflict_outranks_duplicates",
                 {{"en", kPage}, {"de", kDe}, {"de", "https://EXAMPLE.com/de"}, {"en", kFr}},
                 std::nullopt,
                 "",
                 {found(4, false), kSyntaxPass, self_pass("en"), kAbsolutePass,
                  conflicts_fail("\"en\" \u2192 2 different URLs"), kXDefaultWarn}},
        IntlCase{"identical_entries_only_warn_sorted_and_once",
                 {{"en", kPage}, {"en", kPage}, {"de", kDe}, {"de", kDe}, {"en", kPage}},
                 std::nullopt,
                 "",
                 {found(5, false), kSyntaxPass, self_pass("en"), kAbsolutePass,
                  check("hreflang_conflicts", Status::warn, 6,
                        "Duplicate (identical) entries for: de, en."),
                  kXDefaultWarn}},
        IntlCase{"page_listed_only_under_x_default_is_not_self",
                 {{"de", kDe}, {"x-default", kPage}},
                 std::nullopt,
                 "en",
                 {found(2, true), kSyntaxPass, kSelfFail, kAbsolutePass, kConflictsPass}},
        IntlCase{"self_matched_as_the_same_url",
                 {{"de", kDe}, {"en-GB", "https://EXAMPLE.com/en"}},
                 std::nullopt,
                 "",
                 {found(2, false), kSyntaxPass, self_pass("en-GB"), kAbsolutePass, kConflictsPass,
                  kXDefaultWarn}},
        IntlCase{"relative_canonical_builds_no_canonical_check",
                 {{"en", kPage}},
                 std::string("/en/"),
                 "",
                 {found(1, false), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass}},
        IntlCase{"canonical_in_the_set_passes",
                 {{"en", kPage}, {"de", kDe}, {"x-default", "https://example.com/"}},
                 std::string("https://example.com/"),
                 "",
                 {found(3, true), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass,
                  kXDefaultPass,
                  check("hreflang_canonical", Status::pass, 5,
                        "The canonical URL is part of the hreflang set.")}},
        IntlCase{"canonical_outside_the_set_warns",
                 {{"en", kPage}},
                 std::string("https://example.com/en/?ref=1"),
                 "",
                 {found(1, false), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass,
                  check("hreflang_canonical", Status::warn, 5,
                        "The canonical (https://example.com/en/?ref=1) is not one of the hreflang "
                        "URLs. When hreflang points at a non-canonical URL the annotation is "
                        "silently ignored.")}},
        IntlCase{"lang_and_self_entry_share_the_language",
                 {{"de-DE", kPage}},
                 std::nullopt,
                 " de-CH ",
                 {found(1, false), kSyntaxPass, self_pass("de-DE"), kAbsolutePass, kConflictsPass,
                  check("lang_hreflang_match", Status::pass, 3,
                        "<html lang=\"de-CH\"> agrees with the page's own hreflang.")}},
        IntlCase{"lang_and_self_entry_disagree",
                 {{"DE", kPage}},
                 std::nullopt,
                 "en",
                 {found(1, false), kSyntaxPass, self_pass("DE"), kAbsolutePass, kConflictsPass,
                  check("lang_hreflang_match", Status::warn, 3,
                        "<html lang=\"en\"> declares \"en\" but the page's hreflang says \"de\". "
                        "One of the two is wrong.")}},
        IntlCase{"invalid_lang_builds_no_match_check",
                 {{"en", kPage}},
                 std::nullopt,
                 "en_GB",
                 {found(1, false), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass}},
        IntlCase{"invalid_self_tag_builds_no_match_check",
                 {{"english", kPage}},
                 std::nullopt,
                 "en",
                 {found(1, false),
                  syntax_fail("1 invalid tag: \"english\" \u2014 language must be a 2\u20133 "
                              "letter ISO 639 code"),
                  self_pass("english"), kAbsolutePass, kConflictsPass}},
        IntlCase{"no_self_entry_builds_no_match_check",
                 {{"de", kDe}},
                 std::nullopt,
                 "de",
                 {found(1, false), kSyntaxPass, kSelfFail, kAbsolutePass, kConflictsPass}},
        IntlCase{"every_check_in_order",
                 {{"en", kPage}, {"de", kDe}, {"x-default", "https://example.com/"}},
                 std::string("https://example.com/de/"),
                 "en-US",
                 {found(3, true), kSyntaxPass, self_pass("en"), kAbsolutePass, kConflictsPass,
                  kXDefaultPass,
                  check("hreflang_canonical", Status::pass, 5,
                        "The canonical URL is part of the hreflang set."),
                  check("lang_hreflang_match", Status::pass, 3,
                        "<html lang=\"en-US\"> agrees with the page's own hreflang.")}}),
    [](const testing::TestParamInfo<IntlCase>& info) { return std::string(info.param.name); });

}  // namespace
