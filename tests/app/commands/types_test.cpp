// The type descriptions of every record that crosses the command boundary (the records layer's
// exported list and the settings form): the 97 named types with their module paths, kinds, field
// counts and marks, registered once per collection, and the expected-type texts of the records
// that are decoded.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "app/settings.hpp"
#include "records/answers.hpp"
#include "records/args.hpp"
#include "records/background.hpp"
#include "records/botlogs.hpp"
#include "records/crawl.hpp"
#include "records/draft.hpp"
#include "records/exported.hpp"
#include "records/generators.hpp"
#include "records/links.hpp"
#include "records/monitors.hpp"
#include "records/page_report.hpp"
#include "records/projects.hpp"
#include "records/search_console.hpp"
#include "records/trends.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/types/describe.hpp"

namespace tavro_mox::records {
namespace {

namespace types = tavro::types;
using app::Settings;

// Every described type: the records the bindings declare, and the settings form.
template <class... T>
types::Collection described(TypeList<T...>) {
  // The fold expression runs once for each T, left to right, and passes the same collection to
  // each call, so the descriptions gather in one place. Settings gets its own call beside the
  // list.
  types::Collection c;
  (types::of<T>(c), ...);
  (void)types::of<Settings>(c);
  return c;
}

// Builds a new collection on each call, so the tests share no state and can run in any order. The
// Exported value carries no data that is read: it is passed only so that the compiler can deduce
// the pack T... from its type.
types::Collection all_described() {
  return described(Exported{});
}

// One expected entry. The id is the full module path with the type name, as Collection::find takes
// it, and views a string literal, which lets the whole table be constexpr.
struct Row {
  std::string_view id;
  std::size_t fields;  // variants for the enumeration
};

// Identity and field (or variant) count of each of the 101 types.
constexpr Row kTable[] = {
    {"tavro_mox::seo::Status", 4},
    {"tavro_mox::seo::Category", 7},
    {"tavro_mox::seo::Grade", 5},
    {"tavro_mox::seo::AuditRecipe", 6},
    {"tavro_mox::botlogs::RobotsVerdict", 3},
    {"tavro_mox::botlogs::IpStatus", 5},
    {"tavro_mox::jev::Relation", 3},
    {"tavro_mox::jev::Diagnosis", 5},
    {"tavro_mox::jev::Fidelity", 5},
    {"tavro_mox::jev::Stance", 5},
    {"tavro_mox::gaps::GapStatus", 2},
    {"tavro_mox::gaps::GapVerdict", 4},
    {"tavro_mox::cluster::ClusterVerdict", 4},
    {"tavro_mox::crawl::CrawlProgress", 7},
    {"tavro_mox::links::LinkProgress", 4},
    {"tavro_mox::ai::FixMessage", 2},
    {"tavro_mox::fs_tools::WriteRequest", 12},
    {"tavro_mox::fs_tools::WriteClosed", 1},
    {"tavro_mox::fs_tools::DiffHunk", 5},
    {"tavro_mox::fs_tools::DiffLine", 4},
    {"tavro_mox::intl::Alternate", 2},
    {"tavro_mox::seo::CategoryScore", 5},
    {"tavro_mox::seo::SocialPreview", 5},
    {"tavro_mox::seo::Check", 6},
    {"tavro_mox::seo::PageReport", 38},
    {"tavro_mox::seo::QaPair", 2},
    {"tavro_mox::extract::ReaderBlock", 6},
    {"tavro_mox::extract::ReaderView", 8},
    {"tavro_mox::extract::Passage", 8},
    {"tavro_mox::resources::LinkStatus", 5},
    {"tavro_mox::resources::ImageStatus", 6},
    {"tavro_mox::resources::EntityGraph", 6},
    {"tavro_mox::resources::Resources", 8},
    {"tavro_mox::schema::EntityFacts", 5},
    {"tavro_mox::crawl::BrokenPage", 2},
    {"tavro_mox::crawl::CrawlRedirect", 3},
    {"tavro_mox::crawl::DupGroup", 3},
    {"tavro_mox::crawl::PageSummary", 18},
    {"tavro_mox::crawl::IssueCount", 5},
    {"tavro_mox::crawl::SiteReport", 23},
    {"tavro_mox::crawls::CrawlRow", 7},
    {"tavro_mox::crawls::CrawlMeta", 6},
    {"tavro_mox::links::LinkSuggestion", 9},
    {"tavro_mox::links::PageOutcome", 7},
    {"tavro_mox::links::LinkPlan", 15},
    {"tavro_mox::projects::Project", 5},
    {"tavro_mox::reports::RecentItem", 9},
    {"tavro_mox::reports::ReportMeta", 8},
    {"tavro_mox::reports::ReportRow", 8},
    {"tavro_mox::trends::CheckRef", 4},
    {"tavro_mox::trends::Comparison", 8},
    {"tavro_mox::trends::UrlTrend", 8},
    {"tavro_mox::cluster::ClusterQuestion", 5},
    {"tavro_mox::cluster::ClusterEngine", 3},
    {"tavro_mox::cluster::ClusterHost", 3},
    {"tavro_mox::cluster::ClusterReport", 7},
    {"tavro_mox::voice::HostShare", 5},
    {"tavro_mox::voice::WeekPoint", 3},
    {"tavro_mox::voice::EngineShare", 3},
    {"tavro_mox::voice::ShareOfVoice", 10},
    {"tavro_mox::voice::SuggestedQuestion", 4},
    {"tavro_mox::citations::CitationResult", 19},
    {"tavro_mox::citations::Retrieval", 4},
    {"tavro_mox::gaps::GapPoint", 5},
    {"tavro_mox::gaps::GapReport", 18},
    {"tavro_mox::jev::Claim", 3},
    {"tavro_mox::jev::Judgment", 10},
    {"tavro_mox::probes::ProbeSchedule", 10},
    {"tavro_mox::probes::CitationRow", 21},
    {"tavro_mox::probes::CitationSummary", 8},
    {"tavro_mox::settings::Settings", 28},
    {"tavro_mox::background::BackgroundStatus", 7},
    {"tavro_mox::botlog::BotActivity", 15},
    {"tavro_mox::botlog::PathHits", 2},
    {"tavro_mox::botlog::DailyHits", 3},
    {"tavro_mox::botlog::BotLogReport", 15},
    {"tavro_mox::botlogs::BotTrend", 7},
    {"tavro_mox::iprange::BotIpVerdict", 11},
    {"tavro_mox::monitors::Monitor", 11},
    {"tavro_mox::monitors::AlertKind", 11},
    {"tavro_mox::monitors::Alert", 10},
    {"tavro_mox::runlog::RunEntry", 13},
    {"tavro_mox::search_console::GscProperty", 5},
    {"tavro_mox::search_console::GscStatus", 4},
    {"tavro_mox::ai::FixTurn", 2},
    {"tavro_mox::draft::DraftReport", 6},
    {"tavro_mox::draft::DraftCoverage", 4},
    {"tavro_mox::generators::Generated", 4},
    {"tavro_mox::pack::PackResult", 3},
    {"tavro_mox::seo::CheckId", 49},
    {"tavro_mox::resources::LinkVerdict", 5},
    {"tavro_mox::resources::ImageFormat", 4},
    {"tavro_mox::links::OutcomeStatus", 5},
    {"tavro_mox::links::LinkProgressKind", 2},
    {"tavro_mox::crawl::CrawlProgressKind", 3},
    {"tavro_mox::draft::DraftFormat", 2},
    {"tavro_mox::runlog::RunKind", 3},
    {"tavro_mox::runlog::RunStatus", 4},
    {"tavro_mox::ai::TurnRole", 2},
    {"tavro_mox::ai::FixMessageKind", 6},
    {"tavro_mox::fs_tools::DiffLineKind", 3},
};

// Gives the one number that a Row holds for either kind of type: get_if yields null when the
// definition is not a record, and the enumeration is read instead. PageReport gives its 38 fields,
// seo::Status its 4 variants. A definition of neither kind makes std::get throw, which fails the
// test.
std::size_t members_of(const types::NamedType& t) {
  if (const auto* r = std::get_if<types::Record>(&t.definition.kind)) return r->fields.size();
  return std::get<types::Enum>(t.definition.kind).variants.size();
}

// The size checks and the lookups work together. Each row must be found, and both sides hold 101
// entries, so as long as the ids in kTable are distinct, no described type can be absent from the
// table. A new type needs a row here and a change to both numbers.
TEST(TypeTable, The101TypesAreEachRegisteredOnceWithTheirModuleAndFields) {
  const types::Collection c = all_described();
  ASSERT_EQ(c.size(), 101u);
  ASSERT_EQ(std::size(kTable), 101u);
  for (const Row& row : kTable) {
    const types::NamedType* t = c.find(row.id);
    // An assertion rather than an expectation, because the lines below dereference the pointer
    // that find returns.
    ASSERT_NE(t, nullptr) << row.id;
    // The entry must report the same id as the key it was found under, so the lookup and the
    // type's own module and name agree.
    EXPECT_EQ(t->id(), row.id);
    EXPECT_EQ(members_of(*t), row.fields) << row.id;
    EXPECT_TRUE(t->generics.empty());
  }
}

// Walks every described type once, gathers the marks into sets and counters, and compares them at
// the end. A mark that is added, dropped or moved to another field therefore shows up as a
// difference in a set or a total.
TEST(TypeTable, MarksStandWhereTheRecordsDeclareThem) {
  const types::Collection c = all_described();
  // Both containers are keyed by the short type name, not the full id, so two types with the same
  // name in different modules would share an entry.
  std::set<std::string> record_default;
  std::map<std::string, std::set<std::string>> field_default;
  std::size_t field_marks = 0;
  std::size_t variant_case = 0;
  for (const types::NamedType* t : c.all()) {
    if (const auto* e = std::get_if<types::Enum>(&t->definition.kind)) {
      variant_case += e->marks.count(types::kVariantCase);
      // An enumeration has no fields to look at, and going on would make the std::get for a record
      // below throw.
      continue;
    }
    const auto& r = std::get<types::Record>(t->definition.kind);
    if (r.marks.contains(types::kRecordDefault)) record_default.insert(t->name);
    for (const types::Field& f : r.fields) {
      // Whether a value may be null is told by the field's type, not by this flag: og_image in
      // Resources is a nullable reference, and its flag must still be false.
      EXPECT_FALSE(f.optional) << t->name << "." << f.name;
      // Must stop the test on failure, since the type is dereferenced just below to look for a
      // list.
      ASSERT_TRUE(f.type) << t->name << "." << f.name;
      if (f.marks.contains(types::kFieldDefault)) {
        field_default[t->name].insert(f.name);
        ++field_marks;
      }
      // No series is declared with 64-bit elements.
      if (const auto* l = std::get_if<types::List>(&(*f.type)->kind)) {
        // Null when the elements are not primitives, for example references to records, and such a
        // list passes. BotTrend's hits, a list of i32, passes too, while a list of i64 would fail.
        // A single i64 field such as BotTrend's total is not a list and is not held to this.
        const auto* p = std::get_if<types::Primitive>(&l->element->kind);
        EXPECT_TRUE(p == nullptr || !types::is_wide_integer(*p)) << t->name << "." << f.name;
      }
    }
  }
  // The sets are sorted, so the order of registration has no effect on the comparison. Settings
  // stands here and also has marked fields below: the record mark and the field marks are
  // separate.
  EXPECT_EQ(record_default,
            (std::set<std::string>{"Claim", "GapPoint", "GapReport", "Judgment", "LinkPlan",
                                   "LinkSuggestion", "PageOutcome", "Settings"}));
  // Equals the sum of the sets compared below: 9 + 3 + 8 + 5 + 1 + 9 + 3 + 1 + 1 + 1 = 41. With
  // those sets matched, a mark on a field of any other record would push the total past 41, so a
  // newly marked field needs both its set and this number changed.
  EXPECT_EQ(field_marks, 41u);
  // Indexing the map with a record that has no marks inserts an empty set, so a lost entry is
  // reported as a difference between sets.
  EXPECT_EQ(field_default["PageReport"],
            (std::set<std::string>{"links", "canonical", "outbound", "social", "resources",
                                   "reader", "passages", "entity", "missing_alt_sources"}));
  EXPECT_EQ(field_default["Settings"],
            (std::set<std::string>{"probe_typesafe_key", "probe_typesafe_model",
                                   "probe_typesafe_endpoint"}));
  // Equality covers the unmarked fields as well: CitationResult has 19 fields, 8 are listed, and
  // the other 11 must carry no mark.
  EXPECT_EQ(field_default["CitationResult"],
            (std::set<std::string>{"retrieval", "exact_page", "own_cited", "own_seen", "mentioned",
                                   "mentions", "not_saved", "judgment"}));
  // Redirects and the addresses found came later still: older crawls read none.
  EXPECT_EQ(field_default["SiteReport"],
            (std::set<std::string>{"entity_names", "entity_missing", "redirects", "discovered",
                                   "left_by_limit"}));
  EXPECT_EQ(field_default["CrawlProgress"], (std::set<std::string>{"discovered"}));
  // A crawled page's grid columns came later; older crawls read them empty (and no depth).
  EXPECT_EQ(field_default["PageSummary"],
            (std::set<std::string>{"title", "description", "h1", "words", "indexable", "canonical",
                                   "elapsed_ms", "issues", "depth"}));
  EXPECT_EQ(field_default["BotLogReport"],
            (std::set<std::string>{"daily", "unknown_agents", "not_saved"}));
  EXPECT_EQ(field_default["LinkStatus"], (std::set<std::string>{"final_url"}));
  EXPECT_EQ(field_default["Monitor"], (std::set<std::string>{"failures"}));
  EXPECT_EQ(field_default["ProbeSchedule"], (std::set<std::string>{"failures"}));
  // This is a total over all enumerations. It tells that one of them carries the mark, but not
  // which.
  EXPECT_EQ(variant_case, 1u);
}

// Finds a field by a linear search on its name. The id must be in the collection, because the
// result of find is dereferenced directly, and must name a record, or std::get throws. The
// returned reference points into the collection, which has to outlive it.
const types::Field& field(const types::Collection& c, std::string_view id, std::string_view name) {
  for (const auto& f : std::get<types::Record>(c.find(id)->definition.kind).fields) {
    // The loop variable has to be a reference: with a copy, the function would return a reference
    // to a local that is gone.
    if (f.name == name) return f;
  }
  // A reference cannot stand for "not found", so a misspelt or renamed field throws, and
  // GoogleTest reports the exception as a failure of the running test.
  throw std::runtime_error("no field " + std::string(name));
}

TEST(TypeTable, FieldTypesDocumentationAndVariantsAsDeclared) {
  const types::Collection c = all_described();
  using types::Primitive;
  const auto prim = [](Primitive p) { return types::primitive(p); };
  // Builds the reference from the id text alone, without looking it up in the collection. The
  // comparisons below thus check which type a field names, not what that type contains.
  const auto ref = [](std::string id) { return types::Type{types::Reference{std::move(id), {}}}; };
  // The first star unwraps the field's type, whose presence the marks test asserts for every
  // record field, and the second reaches the type description itself.
  EXPECT_EQ(**field(c, "tavro_mox::seo::PageReport", "status_code").type, prim(Primitive::u16));
  EXPECT_EQ(**field(c, "tavro_mox::seo::PageReport", "elapsed_ms").type, prim(Primitive::u32));
  EXPECT_EQ(**field(c, "tavro_mox::seo::PageReport", "score").type, prim(Primitive::i32));
  EXPECT_EQ(**field(c, "tavro_mox::seo::PageReport", "reader").type,
            ref("tavro_mox::extract::ReaderView"));
  EXPECT_EQ(**field(c, "tavro_mox::resources::Resources", "og_image").type,
            types::nullable(ref("tavro_mox::resources::ImageStatus")));
  EXPECT_EQ(**field(c, "tavro_mox::citations::CitationResult", "judgment").type,
            types::nullable(ref("tavro_mox::jev::Judgment")));
  // The series and its sum differ in width on purpose of the rule checked above: list elements
  // stay at 32 bits, while the single total is an i64.
  EXPECT_EQ(**field(c, "tavro_mox::botlogs::BotTrend", "hits").type,
            types::list_of(prim(Primitive::i32)));
  EXPECT_EQ(**field(c, "tavro_mox::botlogs::BotTrend", "total").type, prim(Primitive::i64));
  EXPECT_EQ(**field(c, "tavro_mox::links::LinkPlan", "cost_usd").type, prim(Primitive::f64));
  EXPECT_EQ(**field(c, "tavro_mox::links::LinkPlan", "pages").type, prim(Primitive::i32));
  EXPECT_EQ(**field(c, "tavro_mox::settings::Settings", "request_timeout").type,
            prim(Primitive::i64));
  // The lookup is the real check, since it throws when no field has this name. The word is a C++
  // keyword and cannot name a member, so the description has to carry a name of its own.
  EXPECT_EQ(field(c, "tavro_mox::botlog::BotActivity", "operator").name, "operator");

  EXPECT_EQ(c.find("tavro_mox::seo::PageReport")->doc,
            "The full report returned to the frontend (and persisted as JSON).");
  // Documentation is compared as exact text, with its line breaks, brackets and backticks kept.
  EXPECT_EQ(c.find("tavro_mox::crawl::PageSummary")->doc,
            "A slim per-page row for the crawl overview. The full [`PageReport`] is stored\n"
            "out-of-line (table `crawl_pages`) and fetched on demand, so a 100-page crawl\n"
            "doesn't ship megabytes of checks over IPC.");
  // A type without documentation has an empty text, not a missing one.
  EXPECT_EQ(c.find("tavro_mox::projects::Project")->doc, "");
  // A stored status or category may be a word a later version wrote: an open vocabulary over the
  // named enumeration; the judge's words likewise.
  const auto open = [](types::Type known) { return types::Type{types::Open{std::move(known)}}; };
  EXPECT_EQ(**field(c, "tavro_mox::seo::Check", "status").type,
            open(ref("tavro_mox::seo::Status")));
  EXPECT_EQ(**field(c, "tavro_mox::seo::CategoryScore", "category").type,
            open(ref("tavro_mox::seo::Category")));
  EXPECT_EQ(**field(c, "tavro_mox::jev::Judgment", "stance").type,
            open(ref("tavro_mox::jev::Stance")));
  // The contrast to the three above: this field refers to its enumeration directly, with no open
  // vocabulary around it.
  EXPECT_EQ(**field(c, "tavro_mox::botlog::BotActivity", "robots").type,
            ref("tavro_mox::botlogs::RobotsVerdict"));
  EXPECT_EQ(field(c, "tavro_mox::extract::ReaderView", "truncated").doc,
            "The view was cut at [`MAX_BLOCKS`] / [`MAX_CHARS`].");
  EXPECT_EQ(field(c, "tavro_mox::settings::Settings", "probe_anthropic_key").doc, "");

  const auto& retrieval =
      std::get<types::Enum>(c.find("tavro_mox::citations::Retrieval")->definition.kind);
  std::vector<std::string> names;
  for (const auto& v : retrieval.variants) names.push_back(v.name);
  // A vector, unlike the sets in the marks test, so the order of the variants is checked along
  // with their names.
  EXPECT_EQ(names, (std::vector<std::string>{"Cited", "SeenNotCited", "NotSeen", "Unknown"}));
  EXPECT_EQ(retrieval.variants[0].doc, "Cited, so retrieved by definition.");
  // The description keeps the C++ spelling SeenNotCited, while the encoded value is the snake_case
  // word, in quotes because it is a JSON string.
  EXPECT_EQ(tavro::codec::json::to_string(Retrieval::SeenNotCited), "\"seen_not_cited\"");
}

// A value of another kind where the record belongs: "invalid type: …, expected struct X".
template <class T>
std::string expectation_of() {
  // In MessagePack the single byte 0x07 is a complete value, the integer 7, so the input is well
  // formed and the error is about its kind, not about truncated data.
  const tavro::Bytes seven{0x07};
  auto read = tavro::codec::msgpack::read<T>(seven);
  // If a type did accept the integer, this word would take the place of the error text and make
  // the comparison fail with a readable message.
  return read ? std::string("decoded") : read.error().display();
}

// Each key is the name that the error must end with, and each value is the message actually
// produced. WatchState and Seen appear here although the table above has no row for them: they are
// decoded, but not among the described types.
TEST(TypeTable, DecodedRecordsNameThemselvesInTypeErrors) {
  const std::map<std::string, std::string> got{
      {"FixTurn", expectation_of<FixTurn>()},
      {"Judgment", expectation_of<Judgment>()},
      {"Claim", expectation_of<Claim>()},
      {"CategoryScore", expectation_of<CategoryScore>()},
      {"SocialPreview", expectation_of<SocialPreview>()},
      {"PageReport", expectation_of<PageReport>()},
      {"QaPair", expectation_of<QaPair>()},
      {"Check", expectation_of<Check>()},
      {"GapReport", expectation_of<GapReport>()},
      {"GapPoint", expectation_of<GapPoint>()},
      {"Alternate", expectation_of<Alternate>()},
      {"BrokenPage", expectation_of<BrokenPage>()},
      {"CrawlRedirect", expectation_of<CrawlRedirect>()},
      {"DupGroup", expectation_of<DupGroup>()},
      {"PageSummary", expectation_of<PageSummary>()},
      {"IssueCount", expectation_of<IssueCount>()},
      {"SiteReport", expectation_of<SiteReport>()},
      {"PageOutcome", expectation_of<PageOutcome>()},
      {"LinkPlan", expectation_of<LinkPlan>()},
      {"LinkSuggestion", expectation_of<LinkSuggestion>()},
      {"EntityFacts", expectation_of<EntityFacts>()},
      {"ReaderView", expectation_of<ReaderView>()},
      {"Passage", expectation_of<Passage>()},
      {"ReaderBlock", expectation_of<ReaderBlock>()},
      {"WatchState", expectation_of<WatchState>()},
      {"Seen", expectation_of<Seen>()},
      {"Settings", expectation_of<Settings>()},
      {"ImageStatus", expectation_of<ImageStatus>()},
      {"EntityGraph", expectation_of<EntityGraph>()},
      {"Resources", expectation_of<Resources>()},
      {"LinkStatus", expectation_of<LinkStatus>()},
  };
  for (const auto& [name, message] : got) {
    // For FixTurn the whole text must be "invalid type: integer `7`, expected struct FixTurn",
    // with the short name and no module path. An expectation rather than an assertion, so one run
    // reports every record that differs.
    EXPECT_EQ(message, "invalid type: integer `7`, expected struct " + name);
  }
}

}  // namespace
}  // namespace tavro_mox::records
