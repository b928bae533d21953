#pragma once

// Type descriptions: what a command takes and returns and what an event carries, as the page's
// bindings (tavro/codegen/) and the agent tool schemas see it.
//
// A description is a tree of kinds: primitives, lists, maps, nullable values, records (named or
// unnamed fields), enumerations, open vocabularies (an enumeration's words or any other text),
// tuples, intersections, inline references, references to a named type of a `Collection` and bare
// names (a generic parameter, or an opaque name such as `bigint`). Named types live in the
// collection of one run, registered once per identity (the module path, "::" and the name) and
// referred to by that identity everywhere else, so a recursive type is a reference to itself.
// Application records are described from their codec descriptors (tavro/types/describe.hpp);
// nothing here knows about any of them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavro::types {

// A heap cell with value semantics: copies copy the value, comparisons compare it.
template <class T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

enum class Primitive {
  i8,
  i16,
  i32,
  i64,
  i128,
  isize,
  u8,
  u16,
  u32,
  u64,
  u128,
  usize,
  f16,
  f32,
  f64,
  f128,
  boolean,
  character,
  string,
};

// The word of a primitive as descriptions print it: "i64", "bool", "string", …
std::string_view word(Primitive p);
// Signed and unsigned integers of 64 and 128 bits and the pointer-sized ones.
bool is_wide_integer(Primitive p);
bool is_float(Primitive p);

// Attribute marks of records, enumerations and fields, by name; the value is "true" for a flag.
using Marks = std::map<std::string, std::string, std::less<>>;
inline constexpr std::string_view kFieldDefault = "field-default";    // field: absent → default
inline constexpr std::string_view kRecordDefault = "record-default";  // record: absent → T{}'s
inline constexpr std::string_view kVariantCase = "variant-case";      // enum: how names are cased

struct Type;

struct List {
  Box<Type> element;
  friend bool operator==(const List&, const List&) = default;
};

struct Map {
  Box<Type> key;
  Box<Type> value;
  friend bool operator==(const Map&, const Map&) = default;
};

// A value that may also be null (nil on the wire).
struct Nullable {
  Box<Type> inner;
  friend bool operator==(const Nullable&, const Nullable&) = default;
};

struct Field {
  std::string name;  // the wire key; empty for an unnamed field
  // Absent: the field is skipped (never written, never read).
  std::optional<Box<Type>> type;
  std::string doc;
  std::optional<std::string> deprecated;
  Marks marks;
  // The key may be left out when written.
  bool optional = false;
  friend bool operator==(const Field&, const Field&) = default;
};

struct Record {
  enum class Shape { unit, unnamed, named };
  Shape shape = Shape::named;
  std::vector<Field> fields;
  Marks marks;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Variant {
  std::string name;  // as declared
  Record fields;     // Shape::unit for a plain variant
  std::string doc;
  std::optional<std::string> deprecated;
  Marks marks;
  bool skipped = false;
  friend bool operator==(const Variant&, const Variant&) = default;
};

struct Enum {
  std::vector<Variant> variants;
  Marks marks;
  friend bool operator==(const Enum&, const Enum&) = default;
};

struct Tuple {
  std::vector<Type> elements;
  friend bool operator==(const Tuple&, const Tuple&) = default;
};

// Several object types combined into one.
struct Intersection {
  std::vector<Type> parts;
  friend bool operator==(const Intersection&, const Intersection&) = default;
};

// A description written in place of a reference.
struct Inline {
  Box<Type> target;
  friend bool operator==(const Inline&, const Inline&) = default;
};

// A named type of the collection, by identity, with its generic arguments.
struct Reference {
  std::string id;
  std::vector<Type> generics;
  friend bool operator==(const Reference&, const Reference&) = default;
};

// A word of a vocabulary that keeps words it does not know: one of the values of `known` (an
// enumeration, or a reference to one), or any other text (a word a later version wrote).
struct Open {
  Box<Type> known;
  friend bool operator==(const Open&, const Open&) = default;
};

// A generic parameter, or an opaque name written as it stands (`bigint`, `JsonValue`).
struct Name {
  std::string name;
  friend bool operator==(const Name&, const Name&) = default;
};

struct Type {
  std::variant<Primitive, List, Map, Nullable, Record, Enum, Open, Tuple, Intersection, Inline,
               Reference, Name>
      kind;
  friend bool operator==(const Type&, const Type&) = default;
};

// Builders for the common kinds.
inline Type primitive(Primitive p) {
  return Type{p};
}
inline Type list_of(Type element) {
  return Type{List{std::move(element)}};
}
inline Type map_of(Type key, Type value) {
  return Type{Map{std::move(key), std::move(value)}};
}
inline Type nullable(Type inner) {
  return Type{Nullable{std::move(inner)}};
}
inline Type named(std::string name) {
  return Type{Name{std::move(name)}};
}
// The description of no value: the unit record (written as nil).
inline Type nothing() {
  return Type{Record{Record::Shape::unit, {}, {}}};
}

// One entry of a collection.
struct NamedType {
  std::string name;
  std::string module;  // "app::notes"
  std::string doc;     // empty when the type has none
  std::vector<std::string> generics;
  std::optional<std::string> deprecated;
  Type definition = nothing();

  [[nodiscard]] std::string id() const { return module + "::" + name; }
  friend bool operator==(const NamedType&, const NamedType&) = default;
};

// The named types of one run. A type is registered on the first request for its identity: the
// entry is created, then `fill` sets its name, module, documentation and definition, and may
// request further identities on the way; a request for an identity already created (even one
// still being filled) is answered with a reference at once. Not thread-safe: one collection
// belongs to one caller.
class Collection {
 public:
  using Fill = std::function<void(NamedType&, Collection&)>;

  Collection() = default;
  Collection(const Collection&);
  Collection& operator=(const Collection&);
  Collection(Collection&&) noexcept = default;
  Collection& operator=(Collection&&) noexcept = default;
  ~Collection() = default;

  // The reference to the type `id`, registering it through `fill` on the first request.
  Type refer(std::string_view id, const Fill& fill, std::vector<Type> generics = {});
  // Adds or replaces an entry as it stands.
  void insert(NamedType type);

  [[nodiscard]] const NamedType* find(std::string_view id) const;
  [[nodiscard]] NamedType* find(std::string_view id);
  [[nodiscard]] std::size_t size() const { return order_.size(); }
  // Every entry in registration order.
  [[nodiscard]] std::vector<const NamedType*> all() const;
  [[nodiscard]] std::vector<NamedType*> all();

 private:
  std::vector<std::unique_ptr<NamedType>> order_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace tavro::types
