// The meta, structure, social and indexing checks: tables of page facts and the checks they
// give, in order.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/checks/indexing.hpp"
#include "audit/checks/meta.hpp"
#include "audit/checks/social.hpp"
#include "audit/checks/structure.hpp"
#include "support/check_rows.hpp"
#include "support/fixture.hpp"

namespace {

using tavro_mox::records::Check;
using tavro_mox::records::SocialPreview;
namespace records = tavro_mox::records;
namespace audit = tavro_mox::audit;

using tavro_mox::records::Category;
using tavro_mox::records::Status;
using tavro_mox::testing::check_named;
using tavro_mox::testing::repeat;
using Want = tavro_mox::testing::CheckRow;

// Feeds page facts to the meta, keyword, structure, social and indexing checks and compares what
// comes back. Where the whole list matters, the result goes through this function, which hands it
// to the shared row comparison; where one check matters, check_named picks it out by id and the
// test looks at its status and detail. Each test builds its own facts, so the tests can run in any
// order. The expected rows have no place for a label, which is why the last test joins all five
// groups and compares ids and labels one by one.
void expect_checks(const std::vector<records::Check>& got, const std::vector<Want>& want) {
  tavro_mox::testing::expect_check_rows(got, want);
}

// Uses values well inside the accepted ranges, so all three checks pass and their order, weights
// and wording can be compared in one go. The limits themselves are tried in the tests that follow.
TEST(MetaChecks, AllThreeInOrderWithLabels) {
  const std::string title = repeat("a", 40);
  const std::string desc = repeat("d", 100);
  const auto checks = audit::checks::meta_checks(title, desc, "en-GB");
  expect_checks(checks,
                {
                    {"title", Status::pass, 10, "40 chars — well within 30–60.", Category::meta},
                    {"description", Status::pass, 8, "100 chars — good length.", Category::meta},
                    {"lang", Status::pass, 3, "lang=\"en-GB\"", Category::meta},
                });
  // Labels are compared separately because a Want row holds the id, status, weight, detail and
  // category but no label.
  EXPECT_EQ(checks[0].label, "Title tag");
  EXPECT_EQ(checks[1].label, "Meta description");
  EXPECT_EQ(checks[2].label, "HTML lang attribute");
}

// Both ends of the range belong to it: 30 and 60 pass, 29 and 61 warn. An empty title is a fail
// and not a short title, so it gets its own sentence without a count.
TEST(MetaChecks, TitleLengthsInCharacters) {
  struct Row {
    std::string title;
    records::Status status;
    std::string detail;
  };
  // The last row tells characters from bytes. Its 30 characters take 90 bytes in UTF-8, so a count
  // of bytes would land above 60 and give a warning instead of the pass.
  const std::vector<Row> rows = {
      {"", Status::fail, "No <title> found."},
      {repeat("a", 29), Status::warn, "29 chars — aim for 30–60."},
      {repeat("a", 30), Status::pass, "30 chars — well within 30–60."},
      {repeat("a", 60), Status::pass, "60 chars — well within 30–60."},
      {repeat("a", 61), Status::warn, "61 chars — aim for 30–60."},
      // 30 characters of three bytes each.
      {repeat("日", 30), Status::pass, "30 chars — well within 30–60."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    // The empty description and lang produce checks of their own, which are ignored here because
    // the title check is picked out by id.
    const records::Check c = check_named(audit::checks::meta_checks(row.title, "", ""), "title");
    EXPECT_EQ(c.status, row.status);
    EXPECT_EQ(c.detail, row.detail);
  }
}

// Same pattern as for titles with the range 70 to 160, both ends included: 69 and 161 warn, and an
// empty description fails without a count.
TEST(MetaChecks, DescriptionLengths) {
  struct Row {
    std::string desc;
    records::Status status;
    std::string detail;
  };
  const std::vector<Row> rows = {
      {"", Status::fail, "Missing meta description."},
      {repeat("d", 69), Status::warn, "69 chars — aim for 70–160."},
      {repeat("d", 70), Status::pass, "70 chars — good length."},
      {repeat("d", 160), Status::pass, "160 chars — good length."},
      {repeat("d", 161), Status::warn, "161 chars — aim for 70–160."},
  };
  for (const Row& row : rows) {
    const records::Check c =
        check_named(audit::checks::meta_checks("t", row.desc, ""), "description");
    EXPECT_EQ(c.status, row.status);
    EXPECT_EQ(c.detail, row.detail);
  }
}

// Separates a lang that is not there from one that is there but unusable. An empty string reads
// "No lang set on <html>.", while three spaces are treated as a value and refused as empty. Spaces
// around a good tag do no harm, yet the detail quotes them as they were given.
TEST(MetaChecks, LangAttribute) {
  struct Row {
    std::string lang;
    records::Status status;
    std::string detail;
  };
  const std::vector<Row> rows = {
      {"", Status::warn, "No lang set on <html>."},
      {"   ", Status::warn, "lang=\"   \" is not a valid language tag — empty value."},
      {" de-AT ", Status::pass, "lang=\" de-AT \""},
      {"en_US", Status::warn, "lang=\"en_US\" is not a valid language tag — "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lang);
    const records::Check c = check_named(audit::checks::meta_checks("t", "d", row.lang), "lang");
    EXPECT_EQ(c.status, row.status);
    // A row whose detail breaks off after the dash gives just the beginning of the sentence. For
    // "en_US" the test compares that beginning and the final period, so a rewording of the reason
    // in between does not break it.
    if (row.detail.ends_with("— ")) {
      // The reason is the language-tag module's own sentence.
      EXPECT_TRUE(c.detail.starts_with("lang=\"" + row.lang + "\" is not a valid language tag — "))
          << c.detail;
      EXPECT_TRUE(c.detail.ends_with(".")) << c.detail;
    } else {
      EXPECT_EQ(c.detail, row.detail);
    }
  }
}

// A keyword that is empty or all spaces gives no checks at all, not two failures. Otherwise there
// are always two, and a miss weighs differently: in the title it is a fail, in the description a
// warning.
TEST(KeywordChecks, Matching) {
  struct Row {
    std::string title;
    std::string desc;
    std::string keyword;
    std::vector<Want> want;
  };
  // The title message quotes the keyword as it was typed, so " COFFEE " keeps its capitals and
  // spaces there even though it matches "coffee". The last row needs case folding beyond ASCII,
  // since "über" has to be found in "ÜBER STRASSEN".
  const std::vector<Row> rows = {
      {"Anything", "anything", "", {}},
      {"Anything", "anything", "   ", {}},
      {"best coffee grinders",
       "Our coffee guide",
       " COFFEE ",
       {{"kw_title", Status::pass, 6, "\" COFFEE \" appears in the title.", Category::meta},
        {"kw_desc", Status::pass, 4, "Present.", Category::meta}}},
      {"Tea time",
       "Nothing here",
       "coffee",
       {{"kw_title", Status::fail, 6, "\"coffee\" not found in the title.", Category::meta},
        {"kw_desc", Status::warn, 4, "Keyword missing from meta description.", Category::meta}}},
      // Unicode lower-casing on both sides.
      {"ÜBER STRASSEN",
       "",
       "über",
       {{"kw_title", Status::pass, 6, "\"über\" appears in the title.", Category::meta},
        {"kw_desc", Status::warn, 4, "Keyword missing from meta description.", Category::meta}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keyword);
    expect_checks(audit::checks::keyword_checks(row.title, row.desc, row.keyword), row.want);
  }
}

// Each row exercises the four structure checks together, which come in the order h1, subheads,
// depth, alt.
TEST(StructureChecks, Table) {
  struct Row {
    std::vector<std::string> h1;
    // In the rows these five numbers follow the headings in this order. The second row, for
    // example, reads 2 subheadings, 599 words, 3 images, 1 without an alt attribute and 0
    // decorative.
    std::int64_t h2 = 0, words = 0, images = 0, missing = 0, decorative = 0;
    std::vector<Want> want;
  };
  // Ten characters longer than the quoted part of a heading: the expected detail shows the first
  // 60 and then an ellipsis.
  const std::string long_heading = repeat("h", 70);
  // The word counts sit on both sides of each limit: 299 fails, 300 and 599 warn, 600 passes. No
  // H1 fails, one passes and two warn. A page without images gets an info result instead of a
  // pass, one missing alt among three images is enough for a warning, and the decorative count is
  // mentioned when it is above zero.
  const std::vector<Row> rows = {
      {{},
       0,
       299,
       0,
       0,
       0,
       {{"h1", Status::fail, 8, "No H1 heading found.", Category::structure},
        {"subheads", Status::warn, 4, "No H2 subheadings — content lacks scannable structure.",
         Category::structure},
        {"depth", Status::fail, 6, "299 words — too thin to rank or be cited.",
         Category::structure},
        {"alt", Status::info, 3, "No images on the page.", Category::structure}}},
      {{"Welcome"},
       2,
       599,
       3,
       1,
       0,
       {{"h1", Status::pass, 8, "Exactly one H1: \"Welcome\"", Category::structure},
        {"subheads", Status::pass, 4, "2 H2 subheadings structure the content.",
         Category::structure},
        {"depth", Status::warn, 6, "599 words — thin; consider expanding past 600.",
         Category::structure},
        {"alt", Status::warn, 3,
         "1 of 3 images have no alt attribute. Describe each one, or mark a decorative image "
         "with alt=\"\".",
         Category::structure}}},
      {{long_heading},
       1,
       600,
       3,
       0,
       1,
       {{"h1", Status::pass, 8, "Exactly one H1: \"" + repeat("h", 60) + "…\"",
         Category::structure},
        {"subheads", Status::pass, 4, "1 H2 subheadings structure the content.",
         Category::structure},
        {"depth", Status::pass, 6, "600 words — enough depth to demonstrate expertise.",
         Category::structure},
        {"alt", Status::pass, 3,
         "All 3 images have alt text or are marked decorative (1 decorative).",
         Category::structure}}},
      {{"One", "Two"},
       0,
       300,
       2,
       0,
       0,
       {{"h1", Status::warn, 8, "2 H1 tags — prefer exactly one.", Category::structure},
        {"subheads", Status::warn, 4, "No H2 subheadings — content lacks scannable structure.",
         Category::structure},
        {"depth", Status::warn, 6, "300 words — thin; consider expanding past 600.",
         Category::structure},
        {"alt", Status::pass, 3, "All 2 images have alt text.", Category::structure}}},
  };
  for (const Row& row : rows) {
    audit::checks::StructureFacts facts;
    facts.h1 = row.h1;
    facts.h2_count = row.h2;
    facts.word_count = row.words;
    facts.image_count = row.images;
    facts.images_missing_alt = row.missing;
    facts.images_decorative = row.decorative;
    expect_checks(audit::checks::structure_checks(facts), row.want);
  }
}

// The og result depends on which tags are missing, not on how many. It fails when title and image
// are both absent and warns for the other gaps shown, so a title alone only warns with two tags
// missing, while a description alone fails with two missing as well.
TEST(SocialChecks, Table) {
  struct Row {
    // Filled by position: title, description, image, a fourth text left empty in these rows, and
    // the card type last.
    records::SocialPreview social;
    std::vector<Want> want;
  };
  const std::vector<Row> rows = {
      {{"T", "D", "https://e.com/i.png", "", "summary_large_image"},
       {{"og", Status::pass, 5, "og:title, description & image set.", Category::social},
        {"twitter", Status::pass, 3, "twitter:card = summary_large_image", Category::social}}},
      {{"", "", "https://e.com/i.png", "", ""},
       {{"og", Status::warn, 5, "Missing: og:title, og:description.", Category::social},
        {"twitter", Status::warn, 3, "No twitter:card meta tag.", Category::social}}},
      {{"", "D", "", "", ""},
       {{"og", Status::fail, 5, "Missing: og:title, og:image.", Category::social},
        {"twitter", Status::warn, 3, "No twitter:card meta tag.", Category::social}}},
      {{"T", "", "", "", ""},
       {{"og", Status::warn, 5, "Missing: og:description, og:image.", Category::social},
        {"twitter", Status::warn, 3, "No twitter:card meta tag.", Category::social}}},
      {{},
       {{"og", Status::fail, 5, "Missing: og:title, og:description, og:image.", Category::social},
        {"twitter", Status::warn, 3, "No twitter:card meta tag.", Category::social}}},
  };
  for (const Row& row : rows) expect_checks(audit::checks::social_checks(row.social), row.want);
}

// Covers the two places a page can forbid indexing, the robots meta tag and the X-Robots-Tag
// header. When both say noindex, the detail names the header.
TEST(IndexingChecks, RobotsDirectives) {
  struct Row {
    std::string meta;
    std::string header;
    records::Status status;
    std::string detail;
  };
  // Matching ignores case, a directive addressed to one crawler ("googlebot: noindex") counts for
  // the page, and "none" has the effect of noindex, because it is the standard short form of
  // noindex and nofollow.
  const std::vector<Row> rows = {
      {"", "", Status::pass, "No noindex directive."},
      {"index, follow", "", Status::pass, "No noindex directive."},
      {"NoIndex, follow", "", Status::fail, "Page is set to noindex — it won't appear in search."},
      {"googlebot: noindex", "", Status::fail,
       "Page is set to noindex — it won't appear in search."},
      {"index, follow", "none", Status::fail,
       "The X-Robots-Tag header sets noindex — the page won't appear in search."},
      {"noindex", "noindex", Status::fail,
       "The X-Robots-Tag header sets noindex — the page won't appear in search."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.meta + " | " + row.header);
    // Facts not set here keep their defaults, so the directives decide the outcome.
    audit::checks::IndexingFacts facts;
    facts.robots_meta = row.meta;
    facts.robots_header = row.header;
    facts.page_url = "https://example.com/a";
    const records::Check c = check_named(audit::checks::indexing_checks(facts), "robots_meta");
    EXPECT_EQ(c.status, row.status);
    EXPECT_EQ(c.detail, row.detail);
    // The weight is the same for a pass and a fail; the status alone tells them apart.
    EXPECT_EQ(c.weight, 10);
  }
}

// A page that answers with an error status is not indexable, whatever its directives say.
TEST(IndexingChecks, AnErrorStatusIsNotIndexable) {
  struct Row {
    std::int64_t status;
    records::Status expected;
    std::string detail;
  };
  // A redirect status such as 301 passes like 200. The three failing rows take in both client
  // errors (404, 410) and a server error (503), and the detail repeats the number.
  const std::vector<Row> rows = {
      {200, Status::pass, "No noindex directive."},
      {301, Status::pass, "No noindex directive."},
      {404, Status::fail, "The page answers HTTP 404 — search engines do not index an error page."},
      {410, Status::fail, "The page answers HTTP 410 — search engines do not index an error page."},
      {503, Status::fail, "The page answers HTTP 503 — search engines do not index an error page."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    // Both directive texts stay empty, so a fail in this test can come from the status code alone.
    audit::checks::IndexingFacts facts;
    facts.page_url = "https://example.com/a";
    facts.status_code = row.status;
    const records::Check c = check_named(audit::checks::indexing_checks(facts), "robots_meta");
    EXPECT_EQ(c.status, row.expected);
    EXPECT_EQ(c.detail, row.detail);
  }
}

// The canonical is compared with the page as an address. A trailing slash on either side makes no
// difference and "/a" is resolved against the page, but http instead of https counts as a
// different target. A missing link and a link elsewhere both warn, with different sentences.
TEST(IndexingChecks, Canonical) {
  struct Row {
    std::optional<std::string> canonical;
    std::string page;
    records::Status status;
    std::string detail;
  };
  // The prefix has 22 characters, so the whole address has 82. The expected detail keeps the first
  // 60, that is the prefix and 38 of the x's, followed by an ellipsis.
  const std::string far = "https://other.example/" + repeat("x", 60);
  // The address with a space in its host is not a valid URL. It is still reported as pointing
  // elsewhere, with its text quoted unchanged.
  const std::vector<Row> rows = {
      {std::nullopt, "https://example.com/a", Status::warn,
       "No canonical link — duplicate-content risk."},
      {"https://example.com/a/", "https://example.com/a", Status::pass,
       "Self-referential canonical set."},
      {"https://example.com/a", "https://example.com/a/", Status::pass,
       "Self-referential canonical set."},
      {"/a", "https://example.com/a", Status::pass, "Self-referential canonical set."},
      {"http://example.com/a", "https://example.com/a", Status::warn,
       "Canonical points elsewhere: http://example.com/a"},
      {"https://exa mple.com/", "https://example.com/a", Status::warn,
       "Canonical points elsewhere: https://exa mple.com/"},
      {far, "https://example.com/a", Status::warn,
       "Canonical points elsewhere: " + far.substr(0, 60) + "…"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.canonical.value_or("(none)"));
    audit::checks::IndexingFacts facts;
    // Left untouched when the row has no canonical, so that the check sees a page without the link
    // and not one with an empty link.
    if (row.canonical) facts.canonical = *row.canonical;
    facts.page_url = row.page;
    const records::Check c = check_named(audit::checks::indexing_checks(facts), "canonical");
    EXPECT_EQ(c.status, row.status);
    EXPECT_EQ(c.detail, row.detail);
  }
}

// Compares the full indexing list once, with the robots.txt and internal link checks in their
// warning state, then turns these two around.
TEST(IndexingChecks, AllFourInOrder) {
  audit::checks::IndexingFacts facts;
  facts.page_url = "https://example.com/";
  facts.canonical = "https://example.com/";
  facts.has_robots_txt = false;
  // One below the limit: two internal links warn, and the three set further down pass.
  facts.internal_links = 2;
  expect_checks(
      audit::checks::indexing_checks(facts),
      {{"robots_meta", Status::pass, 10, "No noindex directive.", Category::indexing},
       {"canonical", Status::pass, 6, "Self-referential canonical set.", Category::indexing},
       {"robots_txt", Status::warn, 3, "No /robots.txt found at the origin.", Category::indexing},
       {"internal_links", Status::warn, 4, "Only 2 internal links — add contextual links.",
        Category::indexing}});

  // The same facts are used again with two values changed, so the later results differ from the
  // list above through these changes alone.
  facts.has_robots_txt = true;
  facts.internal_links = 3;
  const auto checks = audit::checks::indexing_checks(facts);
  EXPECT_EQ(check_named(checks, "robots_txt").detail, "/robots.txt is reachable.");
  EXPECT_EQ(check_named(checks, "internal_links").status, Status::pass);
  EXPECT_EQ(check_named(checks, "internal_links").detail,
            "3 internal links help discovery & crawl depth.");
}

}  // namespace

namespace {

// Compares the id and label of each check from all five groups. The statuses play no part, so the
// inputs are the shortest that make every check appear.
TEST(PageChecks, FixedLabels) {
  const std::vector<std::string> h1 = {"Heading"};
  audit::checks::StructureFacts structure;
  structure.h1 = h1;
  audit::checks::IndexingFacts indexing;
  indexing.page_url = "https://example.com/";
  std::vector<records::Check> all = audit::checks::meta_checks("t", "d", "en");
  // The groups are appended in the order the expected list below relies on: after the 3 meta
  // checks come 2 for the keyword, 4 for structure, 2 for social and 4 for indexing, 15 in all.
  // The keyword must not be blank, or its two checks would be left out and the total would be 13.
  for (auto part :
       {audit::checks::keyword_checks("t", "d", "k"), audit::checks::structure_checks(structure),
        audit::checks::social_checks({}), audit::checks::indexing_checks(indexing)}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"title", "Title tag"},
      {"description", "Meta description"},
      {"lang", "HTML lang attribute"},
      {"kw_title", "Keyword in title"},
      {"kw_desc", "Keyword in description"},
      {"h1", "Single H1"},
      {"subheads", "Subheadings"},
      {"depth", "Content depth"},
      {"alt", "Image alt text"},
      {"og", "OpenGraph tags"},
      {"twitter", "Twitter Card"},
      {"robots_meta", "Indexable"},
      {"canonical", "Canonical URL"},
      {"robots_txt", "robots.txt"},
      {"internal_links", "Internal linking"},
  };
  // Has to stop the test on a mismatch, because the loop below uses the length of the expected
  // list to index the joined one.
  ASSERT_EQ(all.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Comparing the id next to the label shows whether a failure comes from a changed label or
    // from a check that has moved.
    EXPECT_EQ(all[i].id, want[i].first);
    EXPECT_EQ(all[i].label, want[i].second);
  }
}

}  // namespace
