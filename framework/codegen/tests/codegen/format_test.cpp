// The bindings' type mapping and the widening shapes, on hand-built descriptions: the bigint
// policy for fields and map keys, floats, the JSON value, lists of wide integers, and the shapes
// of fields, lists, maps, tuples, enumerations, generics and recursive types.

#include "tavro/codegen/format.hpp"

#include <gtest/gtest.h>

#include "tavro/codegen/typescript.hpp"
#include "tavro/types/describe.hpp"

namespace {

namespace types = tavro::types;
using tavro::codegen::render_shape;
using tavro::codegen::shape_of;
using tavro::codegen::TavroFormat;
using types::Primitive;
using types::Type;

// Leaves everything but the name and the type at its default, so tests set documentation,
// `optional` and the like afterwards.
types::Field member(std::string name, Type t) {
  types::Field f;
  f.name = std::move(name);
  f.type = types::Box<Type>(std::move(t));
  return f;
}

Type named_record(std::vector<types::Field> fields) {
  return Type{types::Record{types::Record::Shape::named, std::move(fields), {}}};
}

// The elements become fields with empty names, since only their position matters. With a single
// element this builds the wrapper that is written as the element itself.
Type unnamed(std::vector<Type> elements) {
  types::Record r{types::Record::Shape::unnamed, {}, {}};
  for (auto& e : elements) r.fields.push_back(member("", std::move(e)));
  return Type{std::move(r)};
}

// The id is the second member of a `NamedType` and its name joined by "::", so "app::Page" finds
// the type inserted as "Page", "app".
Type ref(std::string id, std::vector<Type> generics = {}) {
  return Type{types::Reference{std::move(id), std::move(generics)}};
}

// Maps a type and writes it inline.
std::string written(const Type& t, bool bigint, const types::Collection& c = {}) {
  // The type and the collection go through the same format, so that a reference in the mapped type
  // is looked up among definitions mapped under the same policy. Only a failure of `map_type`
  // comes back as "error: " text; one from `inline_type` throws out of `value()` and fails the
  // test.
  const TavroFormat format(bigint);
  auto mapped = format.map_type(c, t);
  if (!mapped) return "error: " + mapped.error();
  auto collection = format.map_types(c);
  return tavro::codegen::inline_type(*mapped, *collection).value();
}

// Always maps with bigint on, the policy under which wide integers differ from plain numbers. In
// the results `1` marks a wide integer and "none" means that the type holds nothing to widen.
std::string shape_text(const Type& t, const types::Collection& c = {}) {
  const TavroFormat format(true);
  auto mapped = format.map_type(c, t).value();
  auto collection = format.map_types(c).value();
  auto s = shape_of(mapped, collection);
  return s ? render_shape(*s) : "none";
}

// With bigint on, a wide value becomes `bigint` but a wide map key becomes `string`.
TEST(Format, WideIntegersFollowThePolicyAndFloatsAreNumbers) {
  const Type t = named_record({member("id", types::primitive(Primitive::i64)),
                               member("by_id", types::map_of(types::primitive(Primitive::u64),
                                                             types::primitive(Primitive::f32))),
                               member("ratio", types::primitive(Primitive::f64)),
                               member("small", types::primitive(Primitive::i32))});
  EXPECT_EQ(written(t, false),
            "{ id: number; by_id: { [key in number]: number }; ratio: number; small: number }");
  EXPECT_EQ(written(t, true),
            "{ id: bigint; by_id: { [key in string]: number }; ratio: number; small: number }");
  // `by_id` is missing from the shape although its key is a u64: the values are f32, and a wide
  // key alone adds nothing.
  EXPECT_EQ(shape_text(t), R"({ "id": 1 })");
}

TEST(Format, ShapesOfFieldsListsOptionalsAndMaps) {
  // The example of a result with a wide `id` and a list of items with a wide `size`.
  const Type item = named_record({member("size", types::primitive(Primitive::u64))});
  // `name` is a plain string and must not show up in the shape, while the brackets around the
  // item's shape stand for each element of the list.
  const Type result = named_record({member("id", types::primitive(Primitive::i64)),
                                    member("items", types::list_of(item)),
                                    member("name", types::primitive(Primitive::string))});
  EXPECT_EQ(shape_text(result), R"({ "id": 1, "items": [{ "size": 1 }] })");
  EXPECT_EQ(shape_text(types::nullable(types::primitive(Primitive::i64))),
            "1");  // optional adds nothing
  // A map's keys are not known in advance, so "*" stands for all of them. `isize` counts as a wide
  // integer here.
  EXPECT_EQ(shape_text(types::map_of(types::primitive(Primitive::string),
                                     types::primitive(Primitive::isize))),
            R"({ "*": 1 })");
  // Narrow integers and floats need no widening and so have no shape at all.
  for (const Primitive p :
       {Primitive::i8, Primitive::u16, Primitive::i32, Primitive::u32, Primitive::f64}) {
    EXPECT_EQ(shape_text(types::primitive(p)), "none") << types::word(p);
  }
  EXPECT_EQ(shape_text(named_record({})), "none");
}

TEST(Format, TupleMembersAreKeyedByPositionInByteOrder) {
  // Twelve elements are needed to get a two-digit position: as text "10" sorts before "2", which
  // numeric order would reverse. The ten strings between them leave no trace.
  std::vector<Type> elements(12, types::primitive(Primitive::string));
  elements[2] = types::primitive(Primitive::i64);
  elements[10] = types::primitive(Primitive::u128);
  EXPECT_EQ(shape_text(Type{types::Tuple{elements}}), R"({ "10": 1, "2": 1 })");
  // A one-field unnamed record is its field; two or more are keyed by position.
  EXPECT_EQ(shape_text(unnamed({types::primitive(Primitive::i64)})), "1");
  // The position is the one in the whole record, not among the wide fields: the integer is second,
  // so its key is "1".
  EXPECT_EQ(
      shape_text(unnamed({types::primitive(Primitive::string), types::primitive(Primitive::i64)})),
      R"({ "1": 1 })");
}

TEST(Format, EnumerationVariantsMergeTheirShapes) {
  auto variant = [](std::string name, types::Record fields) {
    types::Variant v;
    v.name = std::move(name);
    v.fields = std::move(fields);
    return v;
  };
  const types::Record with_id{
      types::Record::Shape::named, {member("id", types::primitive(Primitive::i64))}, {}};
  const types::Record only_wide{
      types::Record::Shape::unnamed, {member("", types::primitive(Primitive::u64))}, {}};
  const types::Record unit{types::Record::Shape::unit, {}, {}};
  // The fields of `A` and `B` appear under their tags and once more merged beside them, hence the
  // extra "id" at the top. The unit variant `C` is only a string and adds nothing.
  EXPECT_EQ(shape_text(Type{types::Enum{
                {variant("A", with_id), variant("B", with_id), variant("C", unit)}, {}}}),
            R"({ "A": { "id": 1 }, "B": { "id": 1 }, "id": 1 })");
  // The lone unnamed field of `W` is a bare `1` under its tag, and nothing else appears next to
  // it.
  EXPECT_EQ(shape_text(Type{types::Enum{{variant("W", only_wide), variant("U", unit)}, {}}}),
            R"({ "W": 1 })");
  // A skipped variant is ignored even though its fields hold a wide integer.
  types::Variant skipped = variant("S", with_id);
  skipped.skipped = true;
  EXPECT_EQ(shape_text(Type{types::Enum{{skipped}, {}}}), "none");
}

TEST(Format, ReferencesBindGenericsAndStopAtRecursion) {
  types::Collection c;
  // The members are given by position: name, the first part of the id, documentation, generic
  // parameters, and the definition last. The list's element is the bare name `T`, bound only when
  // a reference supplies arguments.
  types::NamedType page{
      "Page", "app",        "",
      {"T"},  std::nullopt, named_record({member("items", types::list_of(types::named("T")))})};
  c.insert(page);
  // A tree node holding a list of nodes and a wide count.
  types::NamedType node{"Node",
                        "app",
                        "",
                        {},
                        std::nullopt,
                        named_record({member("count", types::primitive(Primitive::i64)),
                                      member("children", types::list_of(ref("app::Node")))})};
  c.insert(node);
  // The same definition gives a shape or none depending on the argument: `T` as i64 makes the
  // items wide, `T` as string does not.
  EXPECT_EQ(shape_text(ref("app::Page", {types::primitive(Primitive::i64)}), c),
            R"({ "items": [1] })");
  EXPECT_EQ(shape_text(ref("app::Page", {types::primitive(Primitive::string)}), c), "none");
  // `children` leads back to `Node` and is dropped there, so the walk ends and only the node's own
  // count remains.
  EXPECT_EQ(shape_text(ref("app::Node"), c), R"({ "count": 1 })");
  // An unregistered id yields no shape instead of an error, unlike `inline_type`, which fails on
  // one.
  EXPECT_EQ(shape_text(ref("app::Missing"), c), "none");
}

TEST(Format, MapKeysThatWrapAWideIntegerBecomeText) {
  Type key = types::primitive(Primitive::i64);
  // Wraps the integer nine times, the deepest nesting whose key still turns into `string`. The
  // check below adds the tenth layer.
  for (int i = 0; i < 9; ++i) key = unnamed({key});
  EXPECT_EQ(written(types::map_of(unnamed({types::primitive(Primitive::i64)}),
                                  types::primitive(Primitive::string)),
                    true),
            "{ [key in string]: string }");
  EXPECT_EQ(written(types::map_of(key, types::primitive(Primitive::string)), true),
            "{ [key in string]: string }");
  // Ten wrappers are more than the walk unwraps: the key stays the wrapper.
  EXPECT_EQ(written(types::map_of(unnamed({key}), types::primitive(Primitive::string)), true),
            "{ [key in bigint]: string }");
  // A named wrapper is followed through its definition.
  types::Collection c;
  c.insert(types::NamedType{
      "Id", "app", "", {}, std::nullopt, unnamed({types::primitive(Primitive::u64)})});
  EXPECT_EQ(written(types::map_of(ref("app::Id"), types::primitive(Primitive::i32)), true, c),
            "{ [key in string]: number }");
  // Without bigint the key needs no replacement, so the reference keeps its name.
  EXPECT_EQ(written(types::map_of(ref("app::Id"), types::primitive(Primitive::i32)), false, c),
            "{ [key in Id]: number }");
}

TEST(Format, TheJsonValueIsWrittenAsJsonValueAndLeavesTheDeclarations) {
  types::Collection c;
  const Type json = types::of<nlohmann::json>(c);
  const Type t = named_record({member("extra", json)});
  EXPECT_EQ(written(t, false, c), "{ extra: JsonValue }");
  // `JsonValue` is written as a bare name, so the mapped collection must hold no entry that would
  // declare it a second time.
  EXPECT_EQ(TavroFormat(false).map_types(c).value().size(), 0u);
}

TEST(Format, AttributesTakeEffectAndAListOfWideIntegersIsRefused) {
  types::Variant seen;
  seen.name = "SeenNotCited";
  seen.fields.shape = types::Record::Shape::unit;
  types::Enum e{{seen}, {{"variant-case", "snake_case"}}};
  // The case is applied by the mapping, not by the writer: "SeenNotCited" is already
  // "seen_not_cited" when `inline_type` sees it.
  EXPECT_EQ(written(Type{e}, false), R"("seen_not_cited")");
  // An unknown case has to fail with its own text in the message rather than leave the names
  // unchanged.
  e.marks["variant-case"] = "SCREAMING";
  EXPECT_EQ(written(Type{e}, false), "error: unsupported variant case `SCREAMING`");

  // The field is given no type, which is how a description marks one that is left out of the text.
  types::Field skipped;
  skipped.name = "gone";
  EXPECT_EQ(
      written(named_record({skipped, member("kept", types::primitive(Primitive::boolean))}), false),
      "{ kept: boolean }");

  // The refusal concerns the element type: the same list with i32 elements passes and becomes
  // `number[]`.
  EXPECT_EQ(written(types::list_of(types::primitive(Primitive::i64)), false),
            "error: a list of i64 cannot be exported: declare its elements as i32");
  EXPECT_EQ(written(types::list_of(types::primitive(Primitive::i32)), false), "number[]");
}

TEST(Format, AnOpenVocabularyIsItsWordsOrAnyOtherText) {
  types::Variant seen;
  seen.name = "SeenNotCited";
  seen.fields.shape = types::Record::Shape::unit;
  // Copied from `seen` to take over its unit shape; only the name differs.
  types::Variant cited = seen;
  cited.name = "Cited";
  const Type words{types::Enum{{cited, seen}, {{"variant-case", "snake_case"}}}};
  types::Collection c;
  c.insert(types::NamedType{"Retrieval", "app", "", {}, std::nullopt, words});
  const auto open = [](Type known) { return Type{types::Open{std::move(known)}}; };
  // The cases cover known words written in place, words behind a named type, no words at all, and
  // the open form inside a list and a nullable. The list needs parentheses around the union, while
  // `| null` simply extends it.
  const struct {
    Type type;
    std::string_view text;
  } cases[] = {
      // The words take their wire case inside the open form too.
      {open(words), R"("cited" | "seen_not_cited" | (string & {}))"},
      {open(ref("app::Retrieval")), "Retrieval | (string & {})"},
      {open(Type{types::Enum{}}), "(string & {})"},
      {types::list_of(open(words)), R"(("cited" | "seen_not_cited" | (string & {}))[])"},
      {types::nullable(open(ref("app::Retrieval"))), "Retrieval | (string & {}) | null"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(written(type, false, c), text);
}

TEST(Format, DeclarationsCarryTheirDocumentationAndWireNames) {
  types::Variant cited;
  cited.name = "SeenNotCited";
  cited.doc = "Seen, passed over.";
  cited.fields.shape = types::Record::Shape::unit;
  // Copies the unit shape of `cited` and then clears the documentation, so the expected text shows
  // one variant with a JSDoc block and one without.
  types::Variant unknown = cited;
  unknown.name = "Unknown";
  unknown.doc = "";
  types::Field note = member("note", types::nullable(types::primitive(Primitive::string)));
  // Would close the JSDoc block early if it were copied as it stands; the expected text has a
  // backslash between the star and the slash.
  note.doc = "Ends */ early?";
  // Optional and nullable are independent: the first gives the `?` after the name, the second the
  // `| null` after the type.
  note.optional = true;
  types::Collection c;
  c.insert(types::NamedType{"Retrieval",
                            "app",
                            "How it was seen.",
                            {},
                            std::nullopt,
                            Type{types::Enum{{cited, unknown}, {{"variant-case", "snake_case"}}}}});
  c.insert(
      types::NamedType{"Row",
                       "app",
                       "",
                       {},
                       std::nullopt,
                       named_record({note, member("op-code", types::primitive(Primitive::u8))})});
  // The whole text is compared, so the layout counts too: no space after the equals sign before
  // the variants, one before the brace, and an empty line between declarations. `op-code` is
  // quoted because of its hyphen.
  EXPECT_EQ(tavro::codegen::declarations(TavroFormat(false).map_types(c).value()).value(),
            "/**\n"
            " * How it was seen.\n"
            " */\n"
            "export type Retrieval =\n"
            "  /**\n"
            "   * Seen, passed over.\n"
            "   */\n"
            "  | \"seen_not_cited\"\n"
            "  | \"unknown\";\n"
            "\n"
            "export type Row = {\n"
            "  /**\n"
            "   * Ends *\\/ early?\n"
            "   */\n"
            "  note?: string | null;\n"
            "  \"op-code\": number;\n"
            "};\n");
}

TEST(Format, MergingKeepsTheFirstUnlessBothHaveMembers) {
  using tavro::codegen::each;
  using tavro::codegen::leaf;
  using tavro::codegen::members;
  using tavro::codegen::merge_shape;
  // A leaf and a set of members cannot be combined, so the first argument stays; swapping the two
  // would change the result.
  EXPECT_EQ(render_shape(merge_shape(leaf(), members({{"a", leaf()}}))), "1");
  // Two list shapes are merged through their elements, where the same rule applies and the leaf
  // wins.
  EXPECT_EQ(render_shape(merge_shape(each(leaf()), each(members({{"a", leaf()}})))), "[1]");
  // Members are joined by key and merged further down where both sides have the key: `a` collects
  // `x` and `y`, and `b` is taken over from the second.
  EXPECT_EQ(render_shape(merge_shape(members({{"a", members({{"x", leaf()}})}}),
                                     members({{"a", members({{"y", leaf()}})}, {"b", leaf()}}))),
            R"({ "a": { "x": 1, "y": 1 }, "b": 1 })");
}

}  // namespace
