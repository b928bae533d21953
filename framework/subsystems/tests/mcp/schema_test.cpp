// JSON Schemas of type descriptions, the URI templates of readable commands and the signed
// confirmation tokens, each as a table of cases.

#include "tavro/mcp/schema.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavro/agent/tools.hpp"
#include "tavro/mcp/confirm.hpp"
#include "tavro/mcp/prompt.hpp"

namespace {

using Json = nlohmann::json;
using namespace tavro;
using types::Primitive;
using types::Type;

// Compares what the schema, template, confirmation and prompt code returns with exact expected
// text or values. Types are built by hand with small helpers that fill in the parts a case doesn't
// care about, turned into JSON while a collector gathers shared definitions, and compared as
// dumped strings. nlohmann::json keeps object keys sorted, so those strings list their keys
// alphabetically whatever order they were added in. The confirmation test is a sequence rather
// than a table: its calls share one object and a clock moved by hand, so an earlier answer decides
// what a later one gives.
types::Field field(std::string name, Type t, std::string doc = {}, bool optional = false) {
  return {std::move(name), types::Box(std::move(t)), std::move(doc), {}, {}, optional};
}

Type record(std::vector<types::Field> fields) {
  return Type{types::Record{types::Record::Shape::named, std::move(fields), {}}};
}

types::Variant unit(std::string name) {
  return {std::move(name), types::Record{types::Record::Shape::unit, {}, {}}, "", {}, {}, false};
}

TEST(Schema, EachKindOfTypeHasItsSchema) {
  types::Collection types;
  // The type contains itself, so its definition refers to "t::Node" while that name is still being
  // defined. The inner call passes an empty definer and relies on the outer one for the content:
  // the expected schema holds one full Node under $defs, and `children` points back to it.
  const Type node = types.refer("t::Node", [](types::NamedType& n, types::Collection& c) {
    n.name = "Node";
    n.module = "t";
    n.definition =
        record({field("children", types::list_of(c.refer("t::Node", [](auto&, auto&) {})))});
  });
  // A skipped variant leaves no trace in the schema: beside OneWord only one const remains, and an
  // enum with nothing else becomes {"not":{}}, which no value matches.
  types::Variant skipped = unit("C");
  skipped.skipped = true;
  struct Case {
    Type type;
    // Decides whether a nullable field is listed in "required". The same record appears twice
    // below: with false it has no "required" at all, with true it lists `a`. The optional `b` is
    // left out both times.
    bool result;  // nullable record fields stay required
    std::string schema;
  };
  // Unsigned integers get a minimum of 0, while signed ones carry no range. An empty tuple is null
  // like nothing(), and a pair fixes both minItems and maxItems at 2. An enum left with one
  // variant is a bare const instead of an anyOf, and a named type that isn't registered accepts
  // anything.
  const std::vector<Case> cases = {
      {types::primitive(Primitive::u64), false, R"({"minimum":0,"type":"integer"})"},
      {types::primitive(Primitive::i128), false, R"({"type":"integer"})"},
      {types::primitive(Primitive::f32), false, R"({"type":"number"})"},
      {types::primitive(Primitive::character), false,
       R"({"maxLength":1,"minLength":1,"type":"string"})"},
      {types::map_of(types::primitive(Primitive::string), types::primitive(Primitive::boolean)),
       false, R"({"additionalProperties":{"type":"boolean"},"type":"object"})"},
      {types::nothing(), false, R"({"type":"null"})"},
      {Type{types::Tuple{}}, false, R"({"type":"null"})"},
      {Type{types::Tuple{{types::primitive(Primitive::string), types::primitive(Primitive::i8)}}},
       false,
       R"({"maxItems":2,"minItems":2,"prefixItems":[{"type":"string"},{"type":"integer"}],"type":"array"})"},
      {record({field("a", types::nullable(types::primitive(Primitive::string))),
               field("b", types::primitive(Primitive::string), "", true)}),
       false,
       R"({"properties":{"a":{"anyOf":[{"type":"string"},{"type":"null"}]},"b":{"type":"string"}},"type":"object"})"},
      {record({field("a", types::nullable(types::primitive(Primitive::string))),
               field("b", types::primitive(Primitive::string), "", true)}),
       true,
       R"({"properties":{"a":{"anyOf":[{"type":"string"},{"type":"null"}]},"b":{"type":"string"}},"required":["a"],"type":"object"})"},
      {record({field("a", types::primitive(Primitive::string), " First.\n Second.")}), false,
       R"({"properties":{"a":{"description":"First.\nSecond.","type":"string"}},"required":["a"],"type":"object"})"},
      {Type{types::Enum{{unit("A"), unit("B")}, {}}}, false,
       R"({"anyOf":[{"const":"A"},{"const":"B"}]})"},
      {Type{types::Enum{{unit("A")}, {}}}, false, R"({"const":"A"})"},
      {Type{types::Enum{{unit("OneWord"), skipped}, {{"variant-case", "snake_case"}}}}, false,
       R"({"const":"one_word"})"},
      {Type{types::Enum{{skipped}, {}}}, false, R"({"not":{}})"},
      {types::named("T"), false, "{}"},
      {node, false,
       R"({"$defs":{"Node":{"properties":{"children":{"items":{"$ref":"#/$defs/Node"},"type":"array"}},"required":["children"],"type":"object"}},"$ref":"#/$defs/Node"})"},
  };
  for (const auto& c : cases) {
    // A new collector for each case, so that definitions gathered for one type can't show up under
    // $defs in the next. The inner json_schema call fills it and with_defs adds what it holds; in
    // this table only the Node case ends up with a $defs.
    mcp::schema::Collector collector(types, c.result);
    const Json s = mcp::schema::with_defs(mcp::schema::json_schema(c.type, collector), collector);
    EXPECT_EQ(s.dump(), c.schema);
  }
}

TEST(Schema, AReferenceWithGenericArgumentsIsWrittenInPlace) {
  types::Collection types;
  // The last argument binds T to string. A definition under the plain name "Page" couldn't tell
  // one binding from another, so the schema is expanded where it is used: `items` comes out as a
  // list of strings, and no definition is collected.
  const Type page = types.refer("t::Page",
                                [](types::NamedType& n, types::Collection&) {
                                  n.name = "Page";
                                  n.module = "t";
                                  n.doc = "A page.";
                                  n.generics = {"T"};
                                  n.definition =
                                      record({field("items", types::list_of(types::named("T")))});
                                },
                                {types::primitive(Primitive::string)});
  mcp::schema::Collector collector(types);
  EXPECT_EQ(
      mcp::schema::json_schema(page, collector).dump(),
      R"({"description":"A page.","properties":{"items":{"items":{"type":"string"},"type":"array"}},"required":["items"],"type":"object"})");
  EXPECT_TRUE(collector.defs.empty());
  const Json ref{{"$ref", "#/$defs/X"}};
  // The description goes beside an allOf that wraps the reference, not beside $ref itself, since
  // older JSON Schema drafts ignore the keywords next to a $ref.
  EXPECT_EQ(mcp::schema::describe(ref, "About x.").dump(),
            R"({"allOf":[{"$ref":"#/$defs/X"}],"description":"About x."})");
}

TEST(Template, AReadableCommandGetsATemplateOrTheReasonItHasNone) {
  const Json text{{"type", "string"}};
  // The braces build an object whose anyOf is an array of two objects. nlohmann::json reads a
  // braced list as an object only when each element is a pair that starts with a string, so
  // dropping one level here would change the shape.
  const Json opt_int{{"anyOf", {{{"type", "integer"}}, {{"type", "null"}}}}};
  struct Case {
    std::vector<std::string> args;
    Json properties;
    Json required;
    // Either the template's text or the error message; the check below picks whichever
    // make_template returned.
    std::string outcome;
  };
  // A required argument becomes a path segment and an optional one a query variable. A record
  // argument is replaced by its own fields, so `r` with a required id and an optional q gives
  // /{id}{?q}. If the record itself may be null, even its required id moves to the query. Because
  // fields and arguments share one set of names, an argument `a` next to a record with a field `a`
  // is refused.
  const std::vector<Case> cases = {
      {{"a", "b"}, {{"a", text}, {"b", opt_int}}, {"a"}, "app://t/{a}{?b}"},
      {{"b"}, {{"b", opt_int}}, Json::array(), "app://t{?b}"},
      {{"r"},
       {{"r",
         {{"type", "object"},
          {"properties", {{"q", opt_int}, {"id", {{"type", "integer"}}}}},
          {"required", {"id"}}}}},
       {"r"},
       "app://t/{id}{?q}"},
      {{"r"},
       {{"r",
         {{"anyOf",
           {{{"type", "object"},
             {"properties", {{"id", {{"type", "integer"}}}}},
             {"required", {"id"}}},
            {{"type", "null"}}}}}}},
       Json::array(),
       "app://t{?id}"},
      {{"l"}, {{"l", {{"type", "array"}, {"items", text}}}}, {"l"}, "`l` is a list"},
      {{"m"}, {{"m", {{"type", "object"}, {"additionalProperties", text}}}}, {"m"}, "`m` is a map"},
      {{"page-size"},
       {{"page-size", text}},
       {"page-size"},
       "`page-size` isn't a URI template variable name (letters, digits, `_`)"},
      {{"a", "r"},
       {{"a", text}, {"r", {{"type", "object"}, {"properties", {{"a", text}}}}}},
       {"a", "r"},
       "`a` names two arguments"},
  };
  for (const auto& c : cases) {
    Json input{{"type", "object"}, {"properties", c.properties}};
    if (!c.required.empty()) input["required"] = c.required;
    auto made = agent::make_template("t", c.args, input);
    EXPECT_EQ(made ? made->text : made.error(), c.outcome);
  }
}

// The time the confirmation test reads through manual_now, in milliseconds: the 300'000 added
// later is five minutes. Moving it by hand lets a token expire without waiting.
std::uint64_t g_now = 1'000'000;
std::uint64_t manual_now() {
  return g_now;
}

TEST(Confirmations, ATokenIsGoodForItsOwnCallOnceAndForFiveMinutes) {
  mcp::Confirmations confirmations("key", &manual_now);
  const Json args{{"b", 2}, {"a", {{"y", 1}, {"x", 0}}}};
  const Json reordered = Json::parse(R"({"a":{"x":0,"y":1},"b":2})");
  const Json accept{{"confirm", {{"action", "accept"}}}};
  const Json decline{{"confirm", {{"action", "cancel"}}}};
  using A = mcp::Confirmations::Answer;
  const Json token = confirmations.issue("t", args, "c");
  const Json other = mcp::Confirmations("other key", &manual_now).issue("t", args, "c");
  // The next five calls each get one thing wrong: the tool, the client, the arguments, the signing
  // key, or a missing reply. None of them uses the token up, as the accepted call further down
  // still succeeds with it.
  EXPECT_EQ(confirmations.answer(&token, &accept, "u", args, "c"), A::no_answer);
  EXPECT_EQ(confirmations.answer(&token, &accept, "t", args, "d"), A::no_answer);
  EXPECT_EQ(confirmations.answer(&token, &accept, "t", Json{{"b", 3}}, "c"), A::no_answer);
  EXPECT_EQ(confirmations.answer(&other, &accept, "t", args, "c"), A::no_answer);
  EXPECT_EQ(confirmations.answer(&token, nullptr, "t", args, "c"), A::no_answer);
  // An action of "cancel" counts as declined, and the token still stays usable for the next call.
  EXPECT_EQ(confirmations.answer(&token, &decline, "t", args, "c"), A::declined);
  // The same arguments with their keys in another order still match, so the comparison depends on
  // the value and not on how the client wrote it.
  EXPECT_EQ(confirmations.answer(&token, &accept, "t", reordered, "c"), A::confirmed);
  EXPECT_EQ(confirmations.answer(&token, &accept, "t", args, "c"), A::no_answer);  // used
  const Json later = confirmations.issue("t", args, "c");
  // Exactly the full lifetime, so this pins the boundary: a token is already expired at 300'000
  // ms, not one millisecond later.
  g_now += 300'000;
  EXPECT_EQ(confirmations.answer(&later, &accept, "t", args, "c"), A::no_answer);  // expired
}

TEST(Confirmations, TheTextAndTheCapabilitiesOfAsking) {
  // Only the first line of the description is shown. Here it is empty, and so are the arguments,
  // so both paragraphs drop out. In the next case the text is cut at "\r\n" without keeping the
  // "\r".
  EXPECT_EQ(mcp::confirmation_message("c", "t", "\nLater lines.", Json::object()),
            "c wants to run `t`.");
  EXPECT_EQ(mcp::confirmation_message("c", "t", "First.\r\nSecond.", Json{{"a", 1}}),
            "c wants to run `t`.\n\nFirst.\n\n{\n  \"a\": 1\n}");
  struct Case {
    Json caps;
    bool asks;
  };
  // An empty elicitation object counts as support for forms, but one that names only "url"
  // doesn't. A value that isn't an object, a missing key and a null pointer all mean the client
  // can't be asked.
  for (const auto& c : std::vector<Case>{{Json{{"elicitation", Json::object()}}, true},
                                         {Json{{"elicitation", {{"form", Json::object()}}}}, true},
                                         {Json{{"elicitation", {{"url", Json::object()}}}}, false},
                                         {Json{{"elicitation", true}}, false},
                                         {Json::object(), false}}) {
    EXPECT_EQ(mcp::can_elicit(&c.caps), c.asks) << c.caps.dump();
  }
  EXPECT_FALSE(mcp::can_elicit(nullptr));
}

TEST(Prompts, RenderingFillsPlaceholdersOfArgumentsOnly) {
  mcp::Prompt p{"p",
                "P",
                std::nullopt,
                "{a} and {a}, {{a}}, { a }, {} and {b}{c}",
                {{"a", "", std::nullopt, true}, {"b", "", std::nullopt, false}},
                {},
                {}};
  // Only exact names of declared arguments are replaced. {{a}} becomes {x} because just the inner
  // braces belong to the placeholder, { a } and {} stay as they are, the absent optional `b`
  // becomes empty text, and the undeclared {c} is kept.
  EXPECT_EQ(p.render(Json{{"a", "x"}}).value(), "x and x, {x}, { a }, {} and {c}");
  EXPECT_EQ(p.render(Json{{"a", std::string(2000, 'y')}}).value().size(),
            6028U);  // 3 × 2000 and the plain text
  // The limit applies to each argument and 2000 itself is allowed, as the case above shows.
  EXPECT_EQ(p.render(Json{{"a", std::string(2001, 'y')}}).error(),
            "`a` is longer than 2000 characters");
  EXPECT_EQ(p.render(Json{{"a", "x"}, {"b", true}}).error(), "`b` must be a string");
  // Names come back in order of first appearance without repeats. A hyphen is allowed in a name,
  // but a space or an empty pair of braces isn't a placeholder.
  EXPECT_EQ(mcp::placeholders("{a} {b-c} {a} {x y} {}"), (std::vector<std::string>{"a", "b-c"}));
}

}  // namespace
