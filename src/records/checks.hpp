#pragma once

// The small records of a page audit: a check with its verdict (`Check`), one category's score
// (`CategoryScore`), a question-style heading with its answer (`QaPair`), the share-card facts
// (`SocialPreview`), the organisation the page names (`EntityFacts`), the description of the
// hreflang annotation (`Alternate`), the letter a score earns (`Grade`) and the recipe a page is
// scored for (`AuditRecipe`). Every field is required when read and every field is always
// written; status, category and the other texts are kept exactly as read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalogue.hpp"
#include "records/open_word.hpp"
#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// Status and category as stored: a known word, or a word a later version wrote, kept as read.
// An unknown status scores no credit and counts as none of pass, warn and fail; a check of an
// unknown category belongs to no category score.
using CheckStatus = tavro::codec::OpenEnum<Status>;
using CheckCategory = tavro::codec::OpenEnum<Category>;
// The letter of a score: "A" for 90 to 100, "B" 75 to 89, "C" 60 to 74, "D" 40 to 59, "F" below
// (and for a page that could not be analysed).
enum class Grade : std::uint8_t { A, B, C, D, F };

constexpr auto describe(tavro::codec::type_t<Grade>) {
  return tavro::codec::enumeration<Grade>("Grade", "A", "B", "C", "D", "F")
      .in("tavro_mox::seo")
      .doc("The letter of a score: A 90–100, B 75–89, C 60–74, D 40–59, F below.");
}

// A grade as stored: one of the five letters, or a word a later version wrote, kept as read (an
// empty one in a record that was never scored).
using ScoreGrade = tavro::codec::OpenEnum<Grade>;

// The recipe a page is audited for: its scoring emphasises one category (audit/score), and the
// launcher's recipes each send one of these words. A report keeps the word it was asked with.
enum class AuditRecipe : std::uint8_t {
  audit,
  optimize,
  research,
  indexed,
  monitor,
  ai_visibility
};

constexpr auto describe(tavro::codec::type_t<AuditRecipe>) {
  using namespace tavro::codec;
  return enumeration<AuditRecipe>("AuditRecipe",
                                  variant("audit", "Every category weighs the same."),
                                  variant("optimize", "Meta weighs 1.5 times."),
                                  variant("research", "Structure weighs 1.5 times."),
                                  variant("indexed", "Indexing weighs 1.5 times."),
                                  variant("monitor", "Indexing weighs 1.5 times."),
                                  variant("ai_visibility", "GEO / AI weighs 1.5 times."))
      .in("tavro_mox::seo")
      .doc("The recipe a page is audited for. Any other word scores as \"audit\".");
}

// A recipe as asked and stored: one of the recipes, or any other word, kept as given (it scores
// as "audit").
using RecipeWord = tavro::codec::OpenEnum<AuditRecipe>;

// A check's id as stored: one of the catalogue's, or the id of a check a later version built
// (or an earlier one no longer builds), kept as read.
using CheckName = tavro::codec::OpenEnum<CheckId>;

// One audit finding.
struct Check {
  CheckName id;
  std::string label;
  CheckStatus status;
  std::string detail;
  CheckCategory category;
  std::int32_t weight = 0;

  friend bool operator==(const Check&, const Check&) = default;
};

// The aggregate score of one category of checks.
struct CategoryScore {
  CheckCategory category;
  std::int32_t score = 0;
  std::int32_t pass = 0;
  std::int32_t warn = 0;
  std::int32_t fail = 0;

  friend bool operator==(const CategoryScore&, const CategoryScore&) = default;
};

// A heading phrased as a question and the prose under it that answers it.
struct QaPair {
  std::string question;
  std::string answer;

  friend bool operator==(const QaPair&, const QaPair&) = default;
};

// What a share card of the page is built from; each value trimmed, empty when not declared.
struct SocialPreview {
  std::string og_title;
  std::string og_description;
  std::string og_image;  // resolved against the page's address when it can be
  std::string og_site_name;
  std::string twitter_card;

  friend bool operator==(const SocialPreview&, const SocialPreview&) = default;
};

// One hreflang annotation of a page, exactly as authored (only surrounding white space removed).
struct Alternate {
  std::string hreflang;
  std::string href;

  friend bool operator==(const Alternate&, const Alternate&) = default;
};

// The organisation (or site) that the page's structured data says is behind it.
struct EntityFacts {
  std::string org_name;
  std::string org_url;
  std::vector<std::string> same_as;
  bool has_logo = false;
  std::string site_name;

  friend bool operator==(const EntityFacts&, const EntityFacts&) = default;
};

constexpr auto describe(tavro::codec::type_t<Check>) {
  using namespace tavro::codec;
  using C = Check;
  return record<C>("Check", field<&C::id>("id"), field<&C::label>("label"),
                   field<&C::status>("status"), field<&C::detail>("detail"),
                   field<&C::category>("category"), field<&C::weight>("weight"))
      .in("tavro_mox::seo")
      .doc("A single audit finding.");
}

constexpr auto describe(tavro::codec::type_t<CategoryScore>) {
  using namespace tavro::codec;
  using S = CategoryScore;
  return record<S>("CategoryScore", field<&S::category>("category"), field<&S::score>("score"),
                   field<&S::pass>("pass"), field<&S::warn>("warn"), field<&S::fail>("fail"))
      .in("tavro_mox::seo")
      .doc("Aggregate score for one category.");
}

constexpr auto describe(tavro::codec::type_t<QaPair>) {
  using namespace tavro::codec;
  return record<QaPair>("QaPair", field<&QaPair::question>("question"),
                        field<&QaPair::answer>("answer"))
      .in("tavro_mox::seo")
      .doc("A question-style heading and the text that answers it.");
}

constexpr auto describe(tavro::codec::type_t<SocialPreview>) {
  using namespace tavro::codec;
  using S = SocialPreview;
  return record<S>("SocialPreview", field<&S::og_title>("og_title"),
                   field<&S::og_description>("og_description"),
                   field<&S::og_image>("og_image",
                                       doc("Resolved against the page, so it is the URL a platform "
                                           "would fetch.")),
                   field<&S::og_site_name>("og_site_name"), field<&S::twitter_card>("twitter_card"))
      .in("tavro_mox::seo")
      .doc("What a link preview on a social platform or chat app is built from.");
}

constexpr auto describe(tavro::codec::type_t<EntityFacts>) {
  using namespace tavro::codec;
  using E = EntityFacts;
  return record<E>("EntityFacts",
                   field<&E::org_name>("org_name",
                                       doc("`Organization.name` (or `LocalBusiness` and kin); "
                                           "empty when none declared.")),
                   field<&E::org_url>("org_url"), field<&E::same_as>("same_as"),
                   field<&E::has_logo>("has_logo"),
                   field<&E::site_name>("site_name",
                                        doc("`WebSite.name`, as a weaker fallback identity.")))
      .in("tavro_mox::schema")
      .doc(
          "The organisation (or site) a page says is behind it. Engines resolve \"who is\n"
          "this?\" from a stable name, a canonical URL and `sameAs` links to profiles;\n"
          "three pages naming the company three ways are three weak entities.");
}

// An hreflang annotation as authored: both texts required.
constexpr auto describe(tavro::codec::type_t<Alternate>) {
  using namespace tavro::codec;
  return record<Alternate>(
             "Alternate",
             field<&Alternate::hreflang>(
                 "hreflang", doc("The raw `hreflang` value, e.g. `en-GB`, `de`, `x-default`.")),
             field<&Alternate::href>(
                 "href", doc("The raw `href`, exactly as written (so we can flag relative URLs).")))
      .in("tavro_mox::intl")
      .doc(R"(One `<link rel="alternate" hreflang="…" href="…">` annotation, as authored.)");
}

}  // namespace tavro_mox::records
