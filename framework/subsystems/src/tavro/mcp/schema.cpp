/*
 * Turns a type description into a JSON Schema by recursion: json_schema picks a branch by the kind
 * of the type, and the record, enum and reference helpers call back into it for nested types. One
 * Collector is shared by the whole walk. A named type without generic arguments is written once
 * into its defs and answered with a "$ref"; one with generic arguments is expanded in place with
 * its parameters bound. A caller walks the type first and then calls with_defs with the same
 * collector, or the references have no definitions to point at.
 */
#include "tavro/mcp/schema.hpp"

#include <algorithm>
#include <variant>

#include "tavro/text.hpp"

namespace tavro::mcp::schema {

namespace {

using types::Primitive;
using types::Record;
using types::Type;

// An explicit object, because a default Json is null, which is not a schema. It also serves as the
// empty start of a properties map.
Json empty_schema() {
  return Json::object();
}

Json typed_schema(std::string_view word) {
  return Json{{"type", word}};
}

Json fixed_array_schema(Json items) {
  // The count is read before `items` is moved away. As minimum and maximum it fixes the length:
  // two schemas describe an array of exactly two values, each position with its own schema.
  const std::size_t n = items.size();
  return Json{
      {"type", "array"}, {"prefixItems", std::move(items)}, {"minItems", n}, {"maxItems", n}};
}

Json primitive_schema(Primitive p) {
  switch (p) {
    case Primitive::i8:
    case Primitive::i16:
    case Primitive::i32:
    case Primitive::i64:
    case Primitive::i128:
    case Primitive::isize:
      return typed_schema("integer");
    case Primitive::u8:
    case Primitive::u16:
    case Primitive::u32:
    case Primitive::u64:
    case Primitive::u128:
    case Primitive::usize:
      // The width is not expressed, so u8 and u64 have the same schema; only the sign is told, by
      // the lower bound.
      return Json{{"type", "integer"}, {"minimum", 0}};
    case Primitive::f16:
    case Primitive::f32:
    case Primitive::f64:
    case Primitive::f128:
      return typed_schema("number");
    case Primitive::boolean:
      return typed_schema("boolean");
    case Primitive::character:
      // JSON has no character type, so a character is a string of length one.
      return Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 1}};
    case Primitive::string:
      return typed_schema("string");
  }
  return empty_schema();
}

// Looks at the outermost kind only: a reference to a type whose definition is nullable does not
// count as nullable here.
bool schema_nullable(const Type& t) {
  return std::holds_alternative<types::Nullable>(t.kind);
}

// The shape decides the form: a unit is null, a single unnamed field is that field's own schema (a
// wrapper around an i32 reads as an integer), several unnamed fields are an array of fixed length,
// and named fields are an object.
Json record_schema(const Record& r, Collector& c, const Bindings& b) {
  switch (r.shape) {
    case Record::Shape::unit:
      return typed_schema("null");
    case Record::Shape::unnamed: {
      Json items = Json::array();
      for (const auto& f : r.fields) {
        if (f.type) items.push_back(json_schema(**f.type, c, b));
      }
      if (items.empty()) return Json{{"type", "array"}, {"maxItems", 0}};
      // Counts the declared fields, not the items: of two fields where one has no type, the other
      // still becomes an array of one.
      if (r.fields.size() == 1) return items[0];
      return fixed_array_schema(std::move(items));
    }
    case Record::Shape::named:
      break;
  }
  Json properties = empty_schema();
  Json required = Json::array();
  for (const auto& f : r.fields) {
    if (!f.type) continue;
    properties[f.name] = describe(json_schema(**f.type, c, b), f.doc);
    // A field must be present unless it is optional, or it is nullable and the collector does not
    // insist. With nullable_required false a nullable `note` may be left out; with true it must be
    // there, though its value may be null.
    if (!f.optional && (c.nullable_required || !schema_nullable(**f.type)))
      required.push_back(f.name);
  }
  Json out{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out["required"] = std::move(required);
  return out;
}

std::string variant_name(const types::Enum& e, const types::Variant& v) {
  const auto rule = e.marks.find(types::kVariantCase);
  // Only this one rule changes the name; a mark with another value leaves it as declared.
  if (rule != e.marks.end() && rule->second == "snake_case") return text::snake_case(v.name);
  return v.name;
}

// Unit variants become constants, and variants with fields are described by their fields alone,
// without the variant's name. Skipped variants and unit variants with an empty name are left out.
Json enum_schema(const types::Enum& e, Collector& c, const Bindings& b) {
  Json schemas = Json::array();
  for (const auto& v : e.variants) {
    if (v.skipped) continue;
    if (v.fields.shape == Record::Shape::unit) {
      const std::string name = variant_name(e, v);
      if (name.empty()) continue;
      schemas.push_back(describe(Json{{"const", name}}, v.doc));
    } else {
      schemas.push_back(describe(record_schema(v.fields, c, b), v.doc));
    }
  }
  // {} accepts everything, so its negation accepts nothing: an enum with no variant left has no
  // valid value.
  if (schemas.empty()) return Json{{"not", empty_schema()}};
  if (schemas.size() == 1) return schemas[0];
  return Json{{"anyOf", std::move(schemas)}};
}

// The result points into `b` and holds only while that list lives unchanged. The first entry of a
// name wins.
const Type* bound_type(const Bindings& b, std::string_view name) {
  const auto it =
      std::find_if(b.begin(), b.end(), [&](const auto& entry) { return entry.first == name; });
  return it == b.end() ? nullptr : &it->second;
}

bool is_json_library_value(const types::NamedType& t) {
  return t.name == "json" && t.module.starts_with("nlohmann");
}

Json reference_schema(const types::Reference& r, Collector& c, const Bindings& b) {
  const types::NamedType* target = c.types->find(r.id);
  // An unknown id and a JSON library value both give {}: the first has no definition to read, the
  // second can hold whatever JSON allows.
  if (target == nullptr || is_json_library_value(*target)) return empty_schema();
  const std::string ref = "#/$defs/" + target->name;
  // Definitions are keyed by the bare name, so two uses of one generic type with different
  // arguments would share an entry. Each use is therefore expanded in place with bindings of its
  // own.
  if (!r.generics.empty()) {
    Bindings inner;
    for (std::size_t i = 0; i < r.generics.size() && i < target->generics.size(); ++i) {
      const Type& arg = r.generics[i];
      const Type* replaced = nullptr;
      // An argument may itself be a parameter of the enclosing type. `inner` replaces `b` for the
      // target's definition, so the name is resolved now: with T bound to a string, a reference
      // Box<T> binds Box's parameter to the string.
      if (const auto* n = std::get_if<types::Name>(&arg.kind)) replaced = bound_type(b, n->name);
      inner.emplace_back(target->generics[i], replaced ? *replaced : arg);
    }
    return describe(json_schema(target->definition, c, inner), target->doc);
  }
  // A type that contains itself is met again while its own body is being made. The second visit
  // returns only the "$ref", and the outer visit stores the definition later; without this check
  // the recursion would not end.
  const bool in_progress =
      std::find(c.building.begin(), c.building.end(), target->name) != c.building.end();
  if (!c.defs.contains(target->name) && !in_progress) {
    c.building.push_back(target->name);
    // No bindings are passed, because the stored definition serves every place that refers to it
    // and must not depend on where it was met first.
    Json body = describe(json_schema(target->definition, c, {}), target->doc);
    c.building.pop_back();
    c.defs.emplace(target->name, std::move(body));
  }
  return Json{{"$ref", ref}};
}

}  // namespace

Json json_schema(const Type& type, Collector& c, const Bindings& b) {
  return std::visit(
      [&](const auto& k) -> Json {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Primitive>) {
          return primitive_schema(k);
        } else if constexpr (std::is_same_v<K, types::List>) {
          return Json{{"type", "array"}, {"items", json_schema(*k.element, c, b)}};
        } else if constexpr (std::is_same_v<K, types::Map>) {
          // The keys of a JSON object are strings, so only the value type is described.
          return Json{{"type", "object"}, {"additionalProperties", json_schema(*k.value, c, b)}};
        } else if constexpr (std::is_same_v<K, types::Nullable>) {
          return Json{{"anyOf", Json::array({json_schema(*k.inner, c, b), typed_schema("null")})}};
        } else if constexpr (std::is_same_v<K, Record>) {
          return record_schema(k, c, b);
        } else if constexpr (std::is_same_v<K, types::Enum>) {
          return enum_schema(k, c, b);
        } else if constexpr (std::is_same_v<K, types::Open>) {
          return typed_schema("string");  // one of the known words, or a word a later version wrote
        } else if constexpr (std::is_same_v<K, types::Tuple>) {
          if (k.elements.empty()) return typed_schema("null");
          Json items = Json::array();
          for (const auto& e : k.elements) items.push_back(json_schema(e, c, b));
          return fixed_array_schema(std::move(items));
        } else if constexpr (std::is_same_v<K, types::Intersection>) {
          Json parts = Json::array();
          for (const auto& p : k.parts) parts.push_back(json_schema(p, c, b));
          return Json{{"allOf", std::move(parts)}};
        } else if constexpr (std::is_same_v<K, types::Inline>) {
          // Followed in place with the same bindings, without an entry in "$defs".
          return json_schema(*k.target, c, b);
        } else if constexpr (std::is_same_v<K, types::Reference>) {
          return reference_schema(k, c, b);
        } else {
          const Type* t = bound_type(b, k.name);
          // The bound type comes from outside the generic type, so the generic type's parameter
          // names do not apply to it, and a T bound to a type that mentions T cannot loop. An
          // unbound name gives {}.
          return t ? json_schema(*t, c, {}) : empty_schema();
        }
      },
      type.kind);
}

// Call it after the last walk with this collector, since definitions added later are not seen.
// They are copied, so the collector stays usable.
Json with_defs(Json schema, const Collector& c) {
  if (c.defs.empty() || !schema.is_object()) return schema;
  Json defs = Json::object();
  for (const auto& [name, def] : c.defs) defs[name] = def;
  schema["$defs"] = std::move(defs);
  return schema;
}

Json describe(Json schema, std::string_view doc) {
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = doc.find('\n', start);
    std::string_view line =
        doc.substr(start, end == std::string_view::npos ? doc.npos : end - start);
    // Only one blank goes, so deeper indentation survives: the lines " Example:" and "   x = 1"
    // become "Example:" and "  x = 1".
    if (line.starts_with(' ')) line.remove_prefix(1);
    // `start` is 0 only for the first line, so a line break is kept even after an empty one.
    if (start != 0) joined += '\n';
    joined += line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string text(text::trim_unicode(joined));
  if (text.empty()) return schema;
  // Readers of older drafts ignore keywords beside a "$ref", so the description goes on a wrapper
  // instead.
  if (schema.is_object() && !schema.contains("$ref")) {
    // Replaces a description already there: a field's text wins over the text of a generic type
    // expanded in place.
    schema["description"] = text;
    return schema;
  }
  return Json{{"allOf", Json::array({std::move(schema)})}, {"description", text}};
}

}  // namespace tavro::mcp::schema
