#pragma once

// The type description of a C++ value type, derived from what the codec already knows, so that a
// record is described once (codec/describe.hpp) for its encodings and its type alike:
//
//   types::Collection types;
//   types::Type t = types::of<std::vector<Project>>(types);  // list of a reference to Project
//
// Text is `string`, `bool` a boolean, the fixed-width integers and `float`/`double` their
// primitives, `std::vector` a list, `std::optional` a nullable value, `std::map` with text keys a
// map, `std::tuple` a tuple and `std::monostate` no value (the unit record). A described record
// or enumeration is registered in the collection under its module path and name (the record's
// `in(...)`), with its documentation, its fields (wire key, type, documentation, marks) or
// variants, and referred to; an enumeration without a module is written in place (its variants),
// and `codec::OpenEnum<E>` is an open vocabulary over E's description. Marks: `field-default` on
// a field with a default of its own, `record-default` on a record described with
// `record_default()`, `variant-case` "snake_case" on an enumeration whose names are snake-cased.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tavro/codec/describe.hpp"
#include "tavro/types/type.hpp"

namespace tavro::types {

template <class T>
Type of(Collection& types);

namespace detail {

template <class T>
constexpr bool dependent_false = false;

template <class T>
constexpr Primitive integer_primitive() {
  constexpr bool s = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 1) return s ? Primitive::i8 : Primitive::u8;
  if constexpr (sizeof(T) == 2) return s ? Primitive::i16 : Primitive::u16;
  if constexpr (sizeof(T) == 4) return s ? Primitive::i32 : Primitive::u32;
  if constexpr (sizeof(T) == 8) return s ? Primitive::i64 : Primitive::u64;
}

template <class F>
Field field_of(const F& f, Collection& types) {
  Field out;
  out.name = std::string(f.key);
  out.type = Box<Type>(of<typename F::value_type>(types));
  out.doc = std::string(f.documentation);
  if constexpr (F::own_default) out.marks.emplace(kFieldDefault, "true");
  return out;
}

template <class T>
std::string identity() {
  constexpr auto& d = codec::descriptor<T>;
  static_assert(!d.module_path.empty(),
                "a type crossing the command boundary needs its module: describe it with .in(…)");
  std::string id;
  id.reserve(d.module_path.size() + 2 + d.name.size());
  id.append(d.module_path).append("::").append(d.name);
  return id;
}

template <class T>
void fill_record(NamedType& entry, Collection& types) {
  constexpr auto& d = codec::descriptor<T>;
  entry.name = std::string(d.name);
  entry.module = std::string(d.module_path);
  entry.doc = std::string(d.documentation);
  Record record;
  std::apply([&](const auto&... f) { (record.fields.push_back(field_of(f, types)), ...); },
             d.fields);
  if (d.defaults_whole) record.marks.emplace(kRecordDefault, "true");
  entry.definition = Type{std::move(record)};
}

// An enumeration's variants as declared, with their documentation and the case mark.
template <class E>
Enum enum_of() {
  constexpr auto& d = codec::descriptor<E>;
  Enum e;
  for (const codec::VariantDesc& v : d.variants) {
    Variant out;
    out.name = std::string(v.name);
    out.fields.shape = Record::Shape::unit;
    out.doc = std::string(v.documentation);
    e.variants.push_back(std::move(out));
  }
  if (d.rule == codec::VariantCase::snake_case) e.marks.emplace(kVariantCase, "snake_case");
  return e;
}

template <class E>
void fill_enum(NamedType& entry, Collection&) {
  constexpr auto& d = codec::descriptor<E>;
  entry.name = std::string(d.name);
  entry.module = std::string(d.module_path);
  entry.doc = std::string(d.documentation);
  entry.definition = Type{enum_of<E>()};
}

template <class T>
struct Describer {
  static Type of(Collection& types) {
    if constexpr (std::is_same_v<T, std::string>) {
      return primitive(Primitive::string);
    } else if constexpr (std::is_same_v<T, bool>) {
      return primitive(Primitive::boolean);
    } else if constexpr (std::is_same_v<T, std::monostate>) {
      return nothing();
    } else if constexpr (std::is_integral_v<T>) {
      return primitive(integer_primitive<T>());
    } else if constexpr (std::is_same_v<T, float>) {
      return primitive(Primitive::f32);
    } else if constexpr (std::is_same_v<T, double>) {
      return primitive(Primitive::f64);
    } else if constexpr (codec::record_type<T>) {
      return types.refer(identity<T>(), &fill_record<T>);
    } else if constexpr (codec::enum_type<T>) {
      // An enumeration described without a module is a record's vocabulary, not a named type
      // of its own: it is written in place, as the union of its words.
      if constexpr (codec::descriptor<T>.module_path.empty()) {
        return Type{enum_of<T>()};
      } else {
        return types.refer(identity<T>(), &fill_enum<T>);
      }
    } else {
      static_assert(dependent_false<T>, "no type description for this type");
    }
  }
};

// The JSON library's dynamic value: a named type the bindings write as their `JsonValue`.
template <>
struct Describer<nlohmann::json> {
  static Type of(Collection& types) {
    return types.refer("nlohmann::json", [](NamedType& entry, Collection&) {
      entry.name = "json";
      entry.module = "nlohmann";
      entry.definition = named("JsonValue");
    });
  }
};

template <class T>
struct Describer<std::vector<T>> {
  static Type of(Collection& types) { return list_of(types::of<T>(types)); }
};
// An open word is one of its enumeration's words or any other text: the page may receive a word
// a later version wrote.
template <class E>
struct Describer<codec::OpenEnum<E>> {
  static Type of(Collection& types) { return Type{Open{types::of<E>(types)}}; }
};
template <class T>
struct Describer<std::optional<T>> {
  static Type of(Collection& types) { return nullable(types::of<T>(types)); }
};
template <class V, class C, class A>
struct Describer<std::map<std::string, V, C, A>> {
  static Type of(Collection& types) {
    return map_of(primitive(Primitive::string), types::of<V>(types));
  }
};
template <class... T>
struct Describer<std::tuple<T...>> {
  static Type of(Collection& types) {
    Tuple t;
    (t.elements.push_back(types::of<T>(types)), ...);
    return Type{std::move(t)};
  }
};

}  // namespace detail

template <class T>
Type of(Collection& types) {
  return detail::Describer<std::remove_cvref_t<T>>::of(types);
}

}  // namespace tavro::types
