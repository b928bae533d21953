// Type descriptions from codec descriptors: one registration per identity, references everywhere
// else (recursion included), fields with their keys, documentation and marks, enumerations with
// their declared variants and case mark, in place without a module, and open vocabularies.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavro/types/describe.hpp"

namespace {

namespace types = tavro::types;
using types::Primitive;

// The members are chosen so that one record covers a signed and an unsigned integer, a nullable
// string, a list and a string-keyed map; the tests index its fields by position, so a new member
// belongs at the end.
struct Leaf {
  std::int64_t id = 0;
  std::optional<std::string> note;
  std::vector<std::int32_t> series;
  std::map<std::string, double> weights;
  std::uint16_t status = 0;
};
constexpr auto describe(tavro::codec::type_t<Leaf>) {
  using namespace tavro::codec;
  return record<Leaf>("Leaf", field<&Leaf::id>("id"),
                      field<&Leaf::note>("note", defaulted, doc("A note.\nSecond line.")),
                      field<&Leaf::series>("series"), field<&Leaf::weights>("weights"),
                      field<&Leaf::status>("status"))
      .in("app::leaves")
      .doc("A leaf.");
}

// A tree node: refers to itself through its children.
struct Node {
  std::string name;
  std::vector<Node> children;
  Leaf leaf;
};
constexpr auto describe(tavro::codec::type_t<Node>) {
  using namespace tavro::codec;
  // No field here has a default of its own, so record_default() appends from_record_t to all
  // three: each then takes its value from Node{} when missing.
  return record<Node>("Node", field<&Node::name>("name"), field<&Node::children>("children"),
                      field<&Node::leaf>("leaf"))
      .record_default()
      .in("app::tree");
}

// The enumerators must stay in the order of the variants below, since value i is written under the
// name of variant i: NotSeen is 1 and takes the second name.
enum class Verdict { Cited, NotSeen };
constexpr auto describe(tavro::codec::type_t<Verdict>) {
  using namespace tavro::codec;
  // A variant given as a bare string, like NotSeen, simply has empty documentation.
  return enumeration<Verdict>("Verdict", snake_case, variant("Cited", "Cited."), "NotSeen")
      .in("app::verdicts")
      .doc("Whether it was seen.");
}

// A record's own vocabulary: described without a module.
enum class Mood { Calm, RatherLoud };
// Without a call to in() the module path stays empty, which is what keeps this type out of the
// collection.
constexpr auto describe(tavro::codec::type_t<Mood>) {
  using namespace tavro::codec;
  return enumeration<Mood>("Mood", snake_case, "Calm", "RatherLoud");
}

// The id must already be registered, because the result of find is dereferenced directly; std::get
// throws std::bad_variant_access when the type is not a record.
const types::Record& record_of(const types::Collection& c, std::string_view id) {
  return std::get<types::Record>(c.find(id)->definition.kind);
}

TEST(Types, ARecordIsRegisteredOnceAndReferredToByItsIdentity) {
  types::Collection c;
  const types::Type first = types::of<Node>(c);
  const types::Type again = types::of<std::vector<Node>>(c);
  // The identity is the module path and the name joined by "::", here "app::tree" and "Node".
  EXPECT_EQ(first, (types::Type{types::Reference{"app::tree::Node", {}}}));
  EXPECT_EQ(again, types::list_of(first));
  ASSERT_EQ(c.size(), 2u);  // Node and, through its field, Leaf
  EXPECT_NE(c.find("app::leaves::Leaf"), nullptr);

  // The node's own list of children is a reference to the node itself.
  const types::Record& node = record_of(c, "app::tree::Node");
  // An ASSERT, so that a wrong count ends the test before the fields are indexed.
  ASSERT_EQ(node.fields.size(), 3u);
  EXPECT_EQ(**node.fields[1].type, types::list_of(first));
  EXPECT_EQ(node.marks, (types::Marks{{"record-default", "true"}}));
  // After record_default() the name field has has_default true but own_default false, and only a
  // field's own default earns it a mark.
  EXPECT_TRUE(node.fields[0].marks.empty());  // the record's default is no field's mark
  EXPECT_EQ(c.find("app::tree::Node")->doc, "");
}

TEST(Types, FieldsKeepTheirKeysTypesDocumentationAndMarksInOrder) {
  types::Collection c;
  (void)types::of<Leaf>(c);
  const types::NamedType& leaf = *c.find("app::leaves::Leaf");
  EXPECT_EQ(leaf.name, "Leaf");
  EXPECT_EQ(leaf.module, "app::leaves");
  EXPECT_EQ(leaf.doc, "A leaf.");
  const types::Record& r = record_of(c, "app::leaves::Leaf");
  ASSERT_EQ(r.fields.size(), 5u);
  EXPECT_EQ(r.fields[0].name, "id");
  EXPECT_EQ(**r.fields[0].type, types::primitive(Primitive::i64));
  EXPECT_EQ(**r.fields[1].type, types::nullable(types::primitive(Primitive::string)));
  EXPECT_EQ(r.fields[1].doc, "A note.\nSecond line.");
  EXPECT_EQ(r.fields[1].marks, (types::Marks{{"field-default", "true"}}));
  // Being nullable shows in the type, while the optional flag stays false for this field, which is
  // both a std::optional and defaulted.
  EXPECT_FALSE(r.fields[1].optional);
  EXPECT_EQ(**r.fields[2].type, types::list_of(types::primitive(Primitive::i32)));
  EXPECT_EQ(**r.fields[3].type,
            types::map_of(types::primitive(Primitive::string), types::primitive(Primitive::f64)));
  EXPECT_EQ(**r.fields[4].type, types::primitive(Primitive::u16));
}

TEST(Types, AnEnumerationKeepsItsDeclaredVariantsAndItsCaseMark) {
  types::Collection c;
  (void)types::of<Verdict>(c);
  const types::NamedType& v = *c.find("app::verdicts::Verdict");
  EXPECT_EQ(v.doc, "Whether it was seen.");
  const auto& e = std::get<types::Enum>(v.definition.kind);
  ASSERT_EQ(e.variants.size(), 2u);
  // The declared spelling is kept; the codec's wire name would be "cited", and the case rule is
  // reported only as the mark checked below.
  EXPECT_EQ(e.variants[0].name, "Cited");
  EXPECT_EQ(e.variants[0].doc, "Cited.");
  EXPECT_EQ(e.variants[1].name, "NotSeen");
  EXPECT_EQ(e.variants[1].fields.shape, types::Record::Shape::unit);
  EXPECT_EQ(e.marks, (types::Marks{{"variant-case", "snake_case"}}));
}

TEST(Types, AVocabularyWithoutAModuleIsWrittenInPlaceAndAnOpenOneKeepsOtherWords) {
  types::Collection c;
  const types::Type mood = types::of<Mood>(c);
  EXPECT_EQ(c.size(), 0u);  // no named type of its own
  // get_if gives null for any other kind, so the assertion that follows must come before e is
  // used.
  const auto* e = std::get_if<types::Enum>(&mood.kind);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->variants.size(), 2u);
  EXPECT_EQ(e->variants[1].name, "RatherLoud");
  EXPECT_EQ(e->marks, (types::Marks{{"variant-case", "snake_case"}}));

  using tavro::codec::OpenEnum;
  // Mood has no identity to refer to, so the open type holds the whole enumeration, equal to the
  // one described above.
  EXPECT_EQ(types::of<OpenEnum<Mood>>(c), (types::Type{types::Open{mood}}));
  // Verdict has a module, so the open type inside the list holds a reference, and this call is
  // also what registers it in c.
  EXPECT_EQ(types::of<std::vector<OpenEnum<Verdict>>>(c),
            types::list_of(types::Type{
                types::Open{types::Type{types::Reference{"app::verdicts::Verdict", {}}}}}));
  EXPECT_NE(c.find("app::verdicts::Verdict"), nullptr);  // the named one is registered
}

TEST(Types, DescribingTwiceGivesEqualDescriptions) {
  types::Collection a;
  types::Collection b;
  (void)types::of<Node>(a);
  (void)types::of<Leaf>(b);
  (void)types::of<Node>(b);
  EXPECT_EQ(*a.find("app::tree::Node"), *b.find("app::tree::Node"));
  EXPECT_EQ(*a.find("app::leaves::Leaf"), *b.find("app::leaves::Leaf"));
}

TEST(Types, NoValueIsTheUnitRecordAndTheJsonValueIsANamedType) {
  types::Collection c;
  EXPECT_EQ(types::of<std::monostate>(c), types::nothing());
  const types::Type json = types::of<nlohmann::json>(c);
  EXPECT_EQ(json, (types::Type{types::Reference{"nlohmann::json", {}}}));
  EXPECT_EQ(c.find("nlohmann::json")->name, "json");
}

}  // namespace
