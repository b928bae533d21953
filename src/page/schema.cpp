/*
 * Walks parsed JSON-LD depth first and gathers everything it finds into one caller-owned
 * SchemaScan. For each object, walk_jsonld runs check_type once per declared type name, then takes
 * the date texts, then descends into the members, so nested objects are judged like outer ones.
 * check_type looks up the wanted property names, words each gap as a sentence and fills the entity
 * facts. The lists are only appended to, and a non-empty organisation or site name is never
 * replaced, so a scan reused for several values favours the earlier ones.
 */
#include "page/schema.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "page/html/document.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::page {

namespace {

using nlohmann::json;

// The pointer leads into `object` and is valid only while that value lives unchanged. A non-object
// gives nullptr, so callers may pass any value; a key whose value is null still gives a pointer.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string trimmed(const std::string& text) {
  return std::string(tavro::text::trim_unicode(text));
}

// Holds only views, so the arrays behind them must have static storage, as the constants below do.
// An empty span means nothing is asked.
struct Rule {
  std::span<const std::string_view> types;
  std::span<const std::string_view> required;
  std::span<const std::string_view> recommended;
};

// The sizes in these arrays are written out. A size larger than its list would compile and leave
// empty names at the end, which check_type would then look up and report like real properties.
constexpr std::array<std::string_view, 5> kArticleTypes = {"Article", "NewsArticle", "BlogPosting",
                                                           "TechArticle", "ScholarlyArticle"};
constexpr std::array<std::string_view, 1> kHeadline = {"headline"};
constexpr std::array<std::string_view, 4> kArticleRec = {"image", "datePublished", "author",
                                                         "dateModified"};
constexpr std::array<std::string_view, 1> kProduct = {"Product"};
constexpr std::array<std::string_view, 1> kName = {"name"};
constexpr std::array<std::string_view, 2> kProductRec = {"image", "description"};
constexpr std::array<std::string_view, 1> kRecipe = {"Recipe"};
constexpr std::array<std::string_view, 2> kRecipeReq = {"name", "image"};
constexpr std::array<std::string_view, 3> kRecipeRec = {"author", "datePublished", "description"};
constexpr std::array<std::string_view, 1> kHowTo = {"HowTo"};
constexpr std::array<std::string_view, 2> kHowToReq = {"name", "step"};
constexpr std::array<std::string_view, 2> kHowToRec = {"image", "totalTime"};
constexpr std::array<std::string_view, 1> kEvent = {"Event"};
constexpr std::array<std::string_view, 3> kEventReq = {"name", "startDate", "location"};
constexpr std::array<std::string_view, 3> kEventRec = {"image", "description", "offers"};
constexpr std::array<std::string_view, 1> kJob = {"JobPosting"};
constexpr std::array<std::string_view, 4> kJobReq = {"title", "description", "datePosted",
                                                     "hiringOrganization"};
constexpr std::array<std::string_view, 2> kJobRec = {"validThrough", "jobLocation"};
constexpr std::array<std::string_view, 1> kVideo = {"VideoObject"};
constexpr std::array<std::string_view, 3> kVideoReq = {"name", "thumbnailUrl", "uploadDate"};
constexpr std::array<std::string_view, 2> kVideoRec = {"description", "duration"};
constexpr std::array<std::string_view, 1> kSoftware = {"SoftwareApplication"};
constexpr std::array<std::string_view, 2> kSoftwareRec = {"offers", "aggregateRating"};
constexpr std::array<std::string_view, 1> kBreadcrumb = {"BreadcrumbList"};
constexpr std::array<std::string_view, 1> kItemList = {"itemListElement"};
constexpr std::array<std::string_view, 1> kWebSite = {"WebSite"};
constexpr std::array<std::string_view, 2> kWebSiteReq = {"name", "url"};
constexpr std::array<std::string_view, 2> kPersonPage = {"Person", "WebPage"};
constexpr std::array<std::string_view, 3> kOrgRec = {"url", "logo", "sameAs"};

// No type stands in two rows, so the row order does not matter; if one did, rule_for would take
// the first. Organisation types and the two question page types are handled in check_type instead.
constexpr std::array<Rule, 11> kRules = {{
    {kArticleTypes, kHeadline, kArticleRec},
    {kProduct, kName, kProductRec},
    {kRecipe, kRecipeReq, kRecipeRec},
    {kHowTo, kHowToReq, kHowToRec},
    {kEvent, kEventReq, kEventRec},
    {kJob, kJobReq, kJobRec},
    {kVideo, kVideoReq, kVideoRec},
    {kSoftware, kName, kSoftwareRec},
    {kBreadcrumb, kItemList, {}},
    {kWebSite, kWebSiteReq, {}},
    {kPersonPage, kName, {}},
}};

// Exact comparison: "NewsArticle" finds the first row and so needs a headline, while "newsarticle"
// or a full address of the type finds nothing.
const Rule* rule_for(std::string_view type) {
  for (const Rule& rule : kRules) {
    if (std::find(rule.types.begin(), rule.types.end(), type) != rule.types.end()) return &rule;
  }
  return nullptr;
}

// In an array one answer with a filled "text" is enough. An answer given as a bare text instead of
// an object does not count.
bool answered(const json* answer) {
  if (!answer) return false;
  if (answer->is_object()) return has_property(*answer, "text");
  if (answer->is_array()) {
    return std::any_of(answer->begin(), answer->end(),
                       [](const json& a) { return a.is_object() && has_property(a, "text"); });
  }
  return false;
}

// Adds one sentence per kind of problem, not per question: with three questions, one nameless and
// two unanswered, the scan gains "FAQPage: 1 Question without a name" and "FAQPage: 2 Questions
// without an answer text".
void faq_rule(const std::string& type, const json& object, SchemaScan& scan) {
  const json* main = member(object, "mainEntity");
  std::vector<const json*> questions;
  if (main && main->is_object()) {
    questions.push_back(main);
  } else if (main && main->is_array() && !main->empty()) {
    for (const json& q : *main) questions.push_back(&q);
  } else {
    // Reached for an absent or null mainEntity, for an empty array and for a plain text or number.
    scan.missing.push_back(type + " is missing mainEntity (no questions)");
    return;
  }
  int unnamed = 0;
  int unanswered = 0;
  for (const json* q : questions) {
    if (!q->is_object()) continue;
    if (!has_property(*q, "name")) ++unnamed;
    // Either property will do, so a question counts as unanswered only when both fail. The same
    // question may also have been counted as unnamed.
    if (!answered(member(*q, "acceptedAnswer")) && !answered(member(*q, "suggestedAnswer"))) {
      ++unanswered;
    }
  }
  const auto questions_word = [](int n) { return n == 1 ? " Question" : " Questions"; };
  if (unnamed > 0) {
    scan.missing.push_back(type + ": " + std::to_string(unnamed) + questions_word(unnamed)
                           + " without a name");
  }
  if (unanswered > 0) {
    scan.missing.push_back(type + ": " + std::to_string(unanswered) + questions_word(unanswered)
                           + " without an answer text");
  }
}

// Accepts a single text or an array of them; order and duplicates are kept, and array entries that
// are not texts are dropped.
std::vector<std::string> same_as_list(const json& object) {
  std::vector<std::string> out;
  const json* same = member(object, "sameAs");
  if (!same) return out;
  if (same->is_string()) {
    out.push_back(trimmed(same->get_ref<const std::string&>()));
  } else if (same->is_array()) {
    for (const json& v : *same) {
      if (v.is_string()) out.push_back(trimmed(v.get_ref<const std::string&>()));
    }
  }
  return out;
}

// An object with the types Product and Recipe comes here twice and is measured against both rules.
// The type is recorded before the lookup, so types without a rule are listed too.
void check_type(const std::string& type, const json& object, SchemaScan& scan) {
  scan.types.push_back(type);
  const bool organization = is_organization_type(type);
  std::span<const std::string_view> required;
  std::span<const std::string_view> recommended;
  if (const Rule* rule = rule_for(type)) {
    required = rule->required;
    recommended = rule->recommended;
  } else if (organization) {
    // Organisations are recognised partly by a name ending, which the exact names in kRules cannot
    // express, so their shared rule is chosen here.
    required = kName;
    recommended = kOrgRec;
  }
  for (std::string_view key : required) {
    if (!has_property(object, key))
      scan.missing.push_back(type + " is missing " + std::string(key));
  }
  for (std::string_view key : recommended) {
    if (!has_property(object, key))
      scan.recommended.push_back(type + " has no " + std::string(key));
  }
  if (type == "FAQPage" || type == "QAPage") faq_rule(type, object, scan);
  // These three are alternatives: one is enough. In the recommended list each absent one would be
  // reported separately.
  if (type == "Product" && !has_property(object, "offers")
      && !has_property(object, "aggregateRating") && !has_property(object, "review")) {
    scan.recommended.push_back("Product has none of offers, aggregateRating or review");
  }
  // The four facts are replaced together, so they never mix two organisations. An unnamed one with
  // a url fills them for now; the next organisation overwrites all four, and the first with a
  // readable name ends this.
  if (organization && scan.entity.org_name.empty()) {
    scan.entity.org_name = property_text(object, "name");
    scan.entity.org_url = property_text(object, "url");
    scan.entity.same_as = same_as_list(object);
    scan.entity.has_logo = has_property(object, "logo");
  }
  if (type == "WebSite" && scan.entity.site_name.empty()) {
    scan.entity.site_name = property_text(object, "name");
  }
}

}  // namespace

// The last argument turns exceptions off, so a syntax error comes back as a discarded value. The
// JSON literal null is valid and is returned as a value, not as nullopt.
std::optional<json> parse_jsonld_block(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Looks only at the outermost value: an array holding one empty text counts as present, while
// `[]`, `{}` and a blank text do not.
bool has_property(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return false;
  if (v->is_string()) return !tavro::text::trim_unicode(v->get_ref<const std::string&>()).empty();
  if (v->is_array() || v->is_object()) return !v->empty();
  return true;
}

// "@value" is tried only when "@id" is absent; an "@id" that is not a text ends in an empty
// result. An array also reads as empty, even where has_property finds it present.
std::string property_text(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) return {};
  if (v->is_string()) return trimmed(v->get_ref<const std::string&>());
  if (v->is_object()) {
    const json* inner = member(*v, "@id");
    if (!inner) inner = member(*v, "@value");
    if (inner && inner->is_string()) return trimmed(inner->get_ref<const std::string&>());
  }
  return {};
}

bool is_organization_type(std::string_view type) {
  static constexpr std::array<std::string_view, 11> kBusinesses = {"NGO",
                                                                   "Store",
                                                                   "Hotel",
                                                                   "Dentist",
                                                                   "Restaurant",
                                                                   "Corporation",
                                                                   "LegalService",
                                                                   "LocalBusiness",
                                                                   "MedicalBusiness",
                                                                   "FinancialService",
                                                                   "ProfessionalService"};
  return type.ends_with("Organization")
         || std::find(kBusinesses.begin(), kBusinesses.end(), type) != kBusinesses.end();
}

// Arrays and objects each use up a level: in an object whose "@graph" is an array, the array has
// depth 1 and its elements depth 2. Parents are checked before their members, so an outer
// organisation is met before a nested one.
void walk_jsonld(const json& value, SchemaScan& scan, int depth) {
  if (depth > MAX_DEPTH) return;
  if (value.is_array()) {
    for (const json& element : value) walk_jsonld(element, scan, depth + 1);
    return;
  }
  if (!value.is_object()) return;

  if (const json* type = member(value, "@type")) {
    if (type->is_string()) {
      check_type(type->get_ref<const std::string&>(), value, scan);
    } else if (type->is_array()) {
      for (const json& t : *type) {
        if (t.is_string()) check_type(t.get_ref<const std::string&>(), value, scan);
      }
    }
  }
  // Dates are taken from any object, typed or not, in the order of this list. The text is kept as
  // written, under a label such as "schema datePublished".
  for (std::string_view key : {"datePublished", "dateModified", "dateCreated", "uploadDate"}) {
    const json* date = member(value, key);
    if (date && date->is_string()) {
      scan.dates.push_back(
          {"schema " + std::string(key), trimmed(date->get_ref<const std::string&>())});
    }
  }
  for (const auto& [key, member_value] : value.items()) {
    (void)key;
    walk_jsonld(member_value, scan, depth + 1);
  }
}

}  // namespace tavro_mox::page
