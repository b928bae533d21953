/*
 * Rewrites type descriptions into the form the bindings are written from, and works out where wide
 * integers sit inside them. TavroFormat copies a description and runs the steps below over it in a
 * fixed order; only the first can fail, and the key step comes before the one that replaces the
 * wide integers it looks for. The steps recurse through each_child. shape_of expects types that
 * have been through this, since it recognises a wide integer by the bare name `bigint`, and
 * render_shape turns its result into a literal for the page.
 */
#include "tavro/codegen/format.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "tavro/text.hpp"

namespace tavro::codegen {

using types::Box;
using types::Collection;
using types::NamedType;
using types::Primitive;
using types::Type;

namespace {

bool is_wide(const Type& t) {
  const auto* p = std::get_if<Primitive>(&t.kind);
  return p != nullptr && types::is_wide_integer(*p);
}

// Applies `f` to every direct child type of `t`; stops at the first failure.
template <class F>
std::expected<void, std::string> each_child(Type& t, F&& f) {
  auto all = [&](std::vector<Type>& ts) -> std::expected<void, std::string> {
    for (Type& c : ts) {
      if (auto r = f(c); !r) return r;
    }
    return {};
  };
  auto record = [&](types::Record& r) -> std::expected<void, std::string> {
    for (types::Field& field : r.fields) {
      // A skipped field has no type, so there is nothing to hand to `f`, and dereferencing it
      // would be undefined.
      if (!field.type) continue;
      if (auto done = f(**field.type); !done) return done;
    }
    return {};
  };
  return std::visit(
      [&](auto& k) -> std::expected<void, std::string> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, types::List>) {
          return f(*k.element);
        } else if constexpr (std::is_same_v<K, types::Map>) {
          if (auto r = f(*k.key); !r) return r;
          return f(*k.value);
        } else if constexpr (std::is_same_v<K, types::Nullable>) {
          return f(*k.inner);
        } else if constexpr (std::is_same_v<K, types::Record>) {
          return record(k);
        } else if constexpr (std::is_same_v<K, types::Enum>) {
          for (types::Variant& v : k.variants) {
            if (auto r = record(v.fields); !r) return r;
          }
          return {};
        } else if constexpr (std::is_same_v<K, types::Open>) {
          return f(*k.known);
        } else if constexpr (std::is_same_v<K, types::Tuple>) {
          return all(k.elements);
        } else if constexpr (std::is_same_v<K, types::Intersection>) {
          return all(k.parts);
        } else if constexpr (std::is_same_v<K, types::Inline>) {
          return f(*k.target);
        } else if constexpr (std::is_same_v<K, types::Reference>) {
          // Only the arguments of a reference are visited, never the definition behind it. That
          // ends the recursion on types that mention themselves; map_types rewrites each
          // definition on its own.
          return all(k.generics);
        } else {
          return {};
        }
      },
      t.kind);
}

// Step 1: what the encoder writes. Skipped fields and variants go, variants take their wire
// names, and a list of wide integers is refused (its series would not survive as `number`).
std::expected<void, std::string> apply_attributes(Type& t) {
  if (auto* r = std::get_if<types::Record>(&t.kind)) {
    // Later code counts fields: key_is_wide and shape_of_fields treat an unnamed record with
    // exactly one field as that field. Skipped fields must therefore be gone before either looks.
    std::erase_if(r->fields, [](const types::Field& f) { return !f.type; });
  } else if (auto* e = std::get_if<types::Enum>(&t.kind)) {
    std::erase_if(e->variants, [](const types::Variant& v) { return v.skipped; });
    if (const auto rule = e->marks.find(types::kVariantCase); rule != e->marks.end()) {
      // An unknown rule is an error, because passing the names through unchanged would give the
      // page variant names that differ from those on the wire.
      if (rule->second != "snake_case") {
        return std::unexpected(fmt::format("unsupported variant case `{}`", rule->second));
      }
      for (types::Variant& v : e->variants) v.name = text::snake_case(v.name);
    }
  } else if (auto* l = std::get_if<types::List>(&t.kind); l && is_wide(*l->element)) {
    // The test works only while the element is still a wide primitive; step 4 would turn it into
    // `bigint` or i32. The refusal does not depend on the bigint policy.
    return std::unexpected(
        fmt::format("a list of {} cannot be exported: declare its elements as i32",
                    types::word(std::get<Primitive>(l->element->kind))));
  }
  return each_child(t, apply_attributes);
}

bool is_json_value(const Collection& types, const types::Reference& r) {
  // The reference is resolved first, so an id that `types` lacks is left alone. Callers must pass
  // a collection that still holds the JSON entry, not the result of map_types.
  const NamedType* target = types.find(r.id);
  return target != nullptr && target->name == kJsonValueName
         && target->module.starts_with(kJsonModule);
}

// Step 2: the JSON library's value is the generated `JsonValue`.
std::expected<void, std::string> map_json_value(Type& t, const Collection& types) {
  if (const auto* r = std::get_if<types::Reference>(&t.kind); r && is_json_value(types, *r)) {
    // The assignment destroys the alternative that `r` points into, so nothing may read `r` after
    // it.
    t = types::named("JsonValue");
    return {};
  }
  return each_child(t, [&](Type& c) { return map_json_value(c, types); });
}

// A key is wide when, after at most nine unwrappings (a one-field unnamed record to its field,
// an inline reference to its target, a reference to its definition), it is a wide integer or
// the name `bigint`.
bool key_is_wide(const Type& key, const Collection& types) {
  // For a reference to an unnamed record whose one field is a wide integer, step 0 sees the
  // reference, step 1 the record and step 2 the integer, which gives true.
  const Type* at = &key;
  for (int step = 0;; ++step) {
    if (is_wide(*at)) return true;
    if (const auto* n = std::get_if<types::Name>(&at->kind); n && n->name == "bigint") return true;
    // The limit is tested after the type at hand, so ten types are looked at in all. It also ends
    // the walk when definitions lead back to each other.
    if (step == 9) return false;
    if (const auto* r = std::get_if<types::Record>(&at->kind);
        r && r->shape == types::Record::Shape::unnamed && r->fields.size() == 1
        && r->fields[0].type) {
      at = &**r->fields[0].type;
    } else if (const auto* i = std::get_if<types::Inline>(&at->kind)) {
      at = &*i->target;
    } else if (const auto* ref = std::get_if<types::Reference>(&at->kind)) {
      const NamedType* target = types.find(ref->id);
      if (target == nullptr) return false;
      at = &target->definition;
    } else {
      return false;
    }
  }
}

// Step 3 (bigint on): maps keyed by wide integers are keyed by text.
std::expected<void, std::string> map_bigint_keys(Type& t, const Collection& types) {
  // A `bigint` cannot be a property key type in TypeScript, while object keys are text anyway. The
  // children are visited afterwards, so maps nested in the value are treated too.
  if (auto* m = std::get_if<types::Map>(&t.kind); m && key_is_wide(*m->key, types)) {
    *m->key = types::primitive(Primitive::string);
  }
  return each_child(t, [&](Type& c) { return map_bigint_keys(c, types); });
}

// Step 4: wide integers follow the policy; floats are `number` (a 32-bit integer's spelling).
std::expected<void, std::string> map_wide_integers(Type& t, bool bigint) {
  if (auto* p = std::get_if<Primitive>(&t.kind)) {
    if (types::is_wide_integer(*p)) {
      // The replacement is complete here: a primitive has no children, and `p` no longer points at
      // a live value after the assignment.
      t = bigint ? types::named("bigint") : types::primitive(Primitive::i32);
    } else if (types::is_float(*p)) {
      t = types::primitive(Primitive::i32);
    }
    return {};
  }
  // This must come before the children are visited, since that visit would turn the key itself
  // into `bigint`.
  if (auto* m = std::get_if<types::Map>(&t.kind); bigint && m && is_wide(*m->key)) {
    *m->key = types::primitive(Primitive::string);
  }
  return each_child(t, [&](Type& c) { return map_wide_integers(c, bigint); });
}

}  // namespace

// Works on a copy, so `type` stays as it was. References remain references: the result has to be
// read together with the collection that map_types returns, where the definitions are mapped by
// the same policy.
std::expected<Type, std::string> TavroFormat::map_type(const Collection& types,
                                                       const Type& type) const {
  Type out = type;
  // This is the only step with an error to report. The others return the same type so that they
  // fit each_child, but they have no failing branch, which is why their results are dropped.
  if (auto r = apply_attributes(out); !r) return std::unexpected(r.error());
  (void)map_json_value(out, types);
  if (bigint_) (void)map_bigint_keys(out, types);
  (void)map_wide_integers(out, bigint_);
  return out;
}

// Takes two passes because key_is_wide looks into other named types. The first applies the
// attributes to all of them, so an unnamed record of a skipped field and a wide integer already
// counts as a one-field record when a map uses it as its key. The second reads `attributed`, which
// it leaves unchanged, so the order of the types does not matter.
std::expected<Collection, std::string> TavroFormat::map_types(const Collection& types) const {
  Collection attributed;
  for (const NamedType* t : types.all()) {
    NamedType copy = *t;
    if (auto r = apply_attributes(copy.definition); !r) {
      // The id is put in front because the inner message does not say which named type it came
      // from.
      return std::unexpected(fmt::format("{}: {}", copy.id(), r.error()));
    }
    attributed.insert(std::move(copy));
  }
  Collection out;
  for (const NamedType* t : attributed.all()) {
    // Must accept exactly the entries that is_json_value accepts. If this dropped more, references
    // to a missing entry would be left behind; if less, the unused entry would be declared.
    if (t->name == kJsonValueName && t->module.starts_with(kJsonModule)) continue;
    NamedType copy = *t;
    (void)map_json_value(copy.definition, attributed);
    if (bigint_) (void)map_bigint_keys(copy.definition, attributed);
    (void)map_wide_integers(copy.definition, bigint_);
    out.insert(std::move(copy));
  }
  return out;
}

// ---- shapes ------------------------------------------------------------------------------------

Shape leaf() {
  return Shape{Shape::Leaf{}};
}
Shape each(Shape element) {
  return Shape{Box<Shape::Each>(Shape::Each{std::move(element)})};
}
Shape members(std::map<std::string, Shape> entries) {
  return Shape{Box<Shape::Members>(Shape::Members{std::move(entries)})};
}

// Merging needs members on both sides; otherwise `second` is dropped. For example, { "a": { "x": 1
// } } and { "a": { "y": 1 }, "b": 1 } give { "a": { "x": 1, "y": 1 }, "b": 1 }.
Shape merge_shape(Shape first, Shape second) {
  auto* a = std::get_if<Box<Shape::Members>>(&first.kind);
  auto* b = std::get_if<Box<Shape::Members>>(&second.kind);
  if (a == nullptr || b == nullptr) return first;
  for (auto& [key, shape] : (*b)->members) {
    // `shape` is passed as an lvalue, so it is still whole for the merge below when the key
    // already exists.
    auto [it, fresh] = (*a)->members.try_emplace(key, shape);
    if (!fresh) it->second = merge_shape(std::move(it->second), std::move(shape));
  }
  return first;
}

namespace {

std::optional<Shape> shape_of_fields(const types::Record& r, const Collection& types,
                                     const Bindings& bindings, std::vector<std::string>& visiting) {
  if (r.shape == types::Record::Shape::unit || r.fields.empty()) return std::nullopt;
  // A one-field unnamed record adds no level: around a `bigint` its shape is 1, not { "0": 1 }.
  // With two fields, `bigint` and text, it is { "0": 1 }.
  if (r.shape == types::Record::Shape::unnamed && r.fields.size() == 1) {
    if (!r.fields[0].type) return std::nullopt;
    return shape_of(**r.fields[0].type, types, bindings, visiting);
  }
  std::map<std::string, Shape> out;
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    const types::Field& f = r.fields[i];
    if (!f.type) continue;
    if (auto s = shape_of(**f.type, types, bindings, visiting)) {
      // The position counts all entries of `fields`, so it equals the position on the wire only
      // for a record whose skipped fields were removed beforehand.
      out.emplace(r.shape == types::Record::Shape::named ? f.name : std::to_string(i),
                  std::move(*s));
    }
  }
  // Nothing wide was found in any field. Returning none instead of empty members lets the callers
  // leave out the whole branch.
  if (out.empty()) return std::nullopt;
  return members(std::move(out));
}

// Keys are positions in the tuple. Unlike a one-field unnamed record, a tuple of one element keeps
// its level: around a `bigint` it gives { "0": 1 }.
std::optional<Shape> shape_of_list(const std::vector<Type>& elements, const Collection& types,
                                   const Bindings& bindings, std::vector<std::string>& visiting) {
  std::map<std::string, Shape> out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (auto s = shape_of(elements[i], types, bindings, visiting)) {
      out.emplace(std::to_string(i), std::move(*s));
    }
  }
  if (out.empty()) return std::nullopt;
  return members(std::move(out));
}

}  // namespace

std::optional<Shape> shape_of(const Type& type, const Collection& types, const Bindings& bindings,
                              std::vector<std::string>& visiting) {
  return std::visit(
      [&](const auto& k) -> std::optional<Shape> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, types::Name>) {
          if (k.name == "bigint") return leaf();
          // Any other name is looked up as a generic parameter. The entry may itself hold none,
          // when the argument bound to it contains nothing wide.
          if (const auto it = bindings.find(k.name); it != bindings.end()) return it->second;
          return std::nullopt;
        } else if constexpr (std::is_same_v<K, types::List>) {
          auto inner = shape_of(*k.element, types, bindings, visiting);
          if (!inner) return std::nullopt;
          return each(std::move(*inner));
        } else if constexpr (std::is_same_v<K, types::Map>) {
          auto inner = shape_of(*k.value, types, bindings, visiting);
          if (!inner) return std::nullopt;
          // The keys of a map are not known here, so one "*" entry stands for all its values. The
          // key type is not examined, as step 3 has made wide keys text.
          return members({{"*", std::move(*inner)}});
        } else if constexpr (std::is_same_v<K, types::Nullable>) {
          return shape_of(*k.inner, types, bindings, visiting);
        } else if constexpr (std::is_same_v<K, types::Record>) {
          return shape_of_fields(k, types, bindings, visiting);
        } else if constexpr (std::is_same_v<K, types::Enum>) {
          std::optional<Shape> out;
          for (const types::Variant& v : k.variants) {
            if (v.skipped) continue;
            auto s = shape_of_fields(v.fields, types, bindings, visiting);
            if (!s) continue;
            // The variant's own entry first, then, for members, its entries beside it.
            Shape variant = members({{v.name, *s}});
            // The payload's members are found both under the variant's name and directly in the
            // value. A variant `moved` with a `bigint` field `id` gives { "id": 1, "moved": {
            // "id": 1 } }; one around a bare `bigint` gives only { "moved": 1 }.
            if (std::holds_alternative<Box<Shape::Members>>(s->kind)) {
              variant = merge_shape(std::move(variant), std::move(*s));
            }
            out = out ? merge_shape(std::move(*out), std::move(variant)) : std::move(variant);
          }
          return out;
        } else if constexpr (std::is_same_v<K, types::Tuple>) {
          return shape_of_list(k.elements, types, bindings, visiting);
        } else if constexpr (std::is_same_v<K, types::Intersection>) {
          std::optional<Shape> out;
          for (const Type& part : k.parts) {
            auto s = shape_of(part, types, bindings, visiting);
            if (!s) continue;
            out = out ? merge_shape(std::move(*out), std::move(*s)) : std::move(*s);
          }
          return out;
        } else if constexpr (std::is_same_v<K, types::Inline>) {
          return shape_of(*k.target, types, bindings, visiting);
        } else if constexpr (std::is_same_v<K, types::Reference>) {
          const NamedType* target = types.find(k.id);
          if (target == nullptr) return std::nullopt;
          // A type met again on its own path yields none, which ends the recursion. A Node with a
          // `bigint` field `id` and a nullable `next` of type Node gives { "id": 1 }.
          for (const auto& v : visiting) {
            if (v == target->name) return std::nullopt;
          }
          // Arguments are worked out with the caller's bindings, and the definition then sees only
          // `bound`, so outer parameters of the same name cannot leak in. If a type has a field
          // `items`, a list of T, and T is `bigint`, T is bound to 1 and the result is { "items":
          // [1] }. A parameter without an argument is bound to none.
          Bindings bound;
          for (std::size_t i = 0; i < target->generics.size(); ++i) {
            bound[target->generics[i]] = i < k.generics.size()
                                             ? shape_of(k.generics[i], types, bindings, visiting)
                                             : std::nullopt;
          }
          // Pushed only after the arguments are done, and popped again below: `visiting` is the
          // current path, not a list of types seen, so two sibling fields of the same type both
          // get their shape.
          visiting.push_back(target->name);
          auto out = shape_of(target->definition, types, bound, visiting);
          visiting.pop_back();
          return out;
        } else {
          return std::nullopt;  // primitives: wide integers are already `bigint`
        }
      },
      type.kind);
}

// Recurses over the shape; a list of records with a wide `id` is written [{ "id": 1 }]. The text
// goes into the module as an argument of `wide` or as a value in `eventShapes`.
std::string render_shape(const Shape& shape) {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Shape::Leaf>) {
          return "1";
        } else if constexpr (std::is_same_v<K, Box<Shape::Each>>) {
          std::string out(1, '[');
          out += render_shape(k->element);
          out += ']';
          return out;
        } else {
          std::string out = "{ ";
          bool first = true;
          for (const auto& [key, inner] : k->members) {
            if (!first) out += ", ";
            first = false;
            // Keys may be names that are no identifiers, such as "*" or "0", so they are quoted
            // and escaped as JSON. The library throws on a key that is not valid UTF-8.
            out += nlohmann::json(key).dump() + ": " + render_shape(inner);
          }
          return out + " }";
        }
      },
      shape.kind);
}

}  // namespace tavro::codegen
