#pragma once

// Compile-time descriptions of the records the codec writes and reads.
//
// A record is described once, next to its declaration, by a `describe` function that argument-
// dependent lookup finds through `tavro::codec::type<T>`:
//
//   struct Check {
//     std::string id;
//     std::int32_t weight = 0;
//     std::optional<std::string> note;
//   };
//   constexpr auto describe(tavro::codec::type_t<Check>) {
//     using namespace tavro::codec;
//     return record<Check>("Check",                     //
//                          field<&Check::id>("id"),      // required
//                          field<&Check::weight>("weight", defaulted, doc("0 to 10.")),
//                          field<&Check::note>("note"))  // optional: absent when missing
//         .in("notes::audit")
//         .doc("A single audit finding.");
//   }
//
// Fields are listed in declaration order, which is the order of both encodings. The module path
// and the documentation (of the record and of each field) are what the type descriptions of the
// page's bindings and of the agent tools show (tavro/types/describe.hpp); the codec reads only
// the keys, the options and the record's name. `record_default()` gives every field without a
// default of its own the value it has in a value-initialised record.
//
// A unit enumeration is described by its variants in declaration order, value i being the i-th;
// each is written under its declared name, or under the name the case rule makes of it:
//
//   enum class Retrieval { Cited, NotSeen };
//   constexpr auto describe(tavro::codec::type_t<Retrieval>) {
//     using namespace tavro::codec;
//     return enumeration<Retrieval>("Retrieval", snake_case,  // "cited", "not_seen"
//                                   variant("Cited", "Cited, so retrieved."), "NotSeen");
//   }
//
// A field whose stored word may be one this version does not know (a word a later version
// wrote) is an open enumeration, `OpenEnum<E>` over such a described enumeration: it holds one
// of E's values or the word exactly as read, and writes it back unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavro::codec {

template <class T>
struct type_t {
  using type = T;
};
template <class T>
inline constexpr type_t<T> type{};

// ---- field options ---------------------------------------------------------------------------

// A field missing from the input takes the value-initialised value of its type.
struct defaulted_t {
  static constexpr bool provides_default = true;
};
inline constexpr defaulted_t defaulted{};

// A field missing from the input takes the value `Fn()` returns.
template <auto Fn>
struct default_from_t {
  static constexpr bool provides_default = true;
};
template <auto Fn>
inline constexpr default_from_t<Fn> default_from{};

// Documentation of a field: one text, lines joined by "\n". Read by the type descriptions only.
struct doc_t {
  std::string_view text;
};
constexpr doc_t doc(std::string_view text) {
  return doc_t{text};
}

// Policy hooks. An option type may take over how its field is read or written by declaring
//   static constexpr bool hooks_json_read = true;     template <class F, class R, class V>
//                                                      static bool json_read(R& reader, V& value);
//   static constexpr bool hooks_msgpack_read = true;  template <class F, class R, class H, class V>
//                                                      static bool msgpack_read(R&, const H&, V&);
// (R is the format's reader, H the MessagePack value head already read.) The JSON reader's
// `try_null()`, the head's `is_nil()` and the readers' `read(...)` let a hook fall back to the
// ordinary rules.
//
// null_as_default: a `null` (JSON) or nil (MessagePack) value reads as the field's default, so
// that a stored NaN float (written as `null`) never makes its record unreadable.
struct null_as_default_t {
  static constexpr bool hooks_json_read = true;
  static constexpr bool hooks_msgpack_read = true;

  template <class F, class R, class V>
  static bool json_read(R& reader, V& value) {
    const int null = reader.try_null();  // -1 malformed, 0 another value, 1 null consumed
    if (null < 0) return false;
    if (null > 0) {
      value = F::default_value();
      return true;
    }
    return reader.read(value);
  }
  template <class F, class R, class H, class V>
  static bool msgpack_read(R& reader, const H& head, V& value) {
    if (head.is_nil()) {
      value = F::default_value();
      return true;
    }
    return reader.read(head, value);
  }
};
inline constexpr null_as_default_t null_as_default{};

namespace detail {

template <class M>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using owner = C;
  using value = M;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};

template <class O>
concept default_option = requires {
  requires O::provides_default;
};
template <class O>
concept json_read_hook = requires {
  requires O::hooks_json_read;
};
template <class O>
concept msgpack_read_hook = requires {
  requires O::hooks_msgpack_read;
};

// The first option satisfying a predicate, or void.
template <template <class> class P, class... Os>
struct first_option {
  using type = void;
};
template <template <class> class P, class O, class... Os>
struct first_option<P, O, Os...> {
  using type = std::conditional_t<P<O>::value, O, typename first_option<P, Os...>::type>;
};
template <class O>
struct is_default_option_t : std::bool_constant<default_option<O>> {};
template <class O>
struct is_json_hook : std::bool_constant<json_read_hook<O>> {};
template <class O>
struct is_msgpack_hook : std::bool_constant<msgpack_read_hook<O>> {};

template <class O>
struct default_of {
  template <class V>
  static V make() {
    return V{};
  }
};
template <auto Fn>
struct default_of<default_from_t<Fn>> {
  template <class V>
  static V make() {
    return Fn();
  }
};

// The option `Record::record_default` adds to the fields without a default of their own: the
// member's value in a value-initialised record.
template <auto Member>
struct from_record_t {
  static constexpr bool provides_default = true;
};
template <auto Member>
struct default_of<from_record_t<Member>> {
  template <class V>
  static V make() {
    using Owner = typename member_traits<decltype(Member)>::owner;
    return Owner{}.*Member;
  }
};
template <class O>
struct is_from_record : std::false_type {};
template <auto Member>
struct is_from_record<from_record_t<Member>> : std::true_type {};

template <class... Options>
constexpr std::string_view doc_in(const Options&... options) {
  std::string_view text;
  (
      [&] {
        if constexpr (std::is_same_v<Options, doc_t>) text = options.text;
      }(),
      ...);
  return text;
}

}  // namespace detail

// One field of a record: the member it maps, its key and its options.
template <auto Member, class... Options>
struct Field {
  using owner = typename detail::member_traits<decltype(Member)>::owner;
  using value_type = typename detail::member_traits<decltype(Member)>::value;

  std::string_view key;
  std::string_view documentation;

  // Missing from an object or from the tail of an array, the field takes its default.
  static constexpr bool has_default = (detail::default_option<Options> || ...);
  // The field declares a default of its own (not only the record's).
  static constexpr bool own_default =
      ((detail::default_option<Options> && !detail::is_from_record<Options>::value) || ...);
  // Missing from an object, an optional field is absent (it is still required in an array).
  static constexpr bool is_optional = detail::is_optional<value_type>::value;

  using json_hook = typename detail::first_option<detail::is_json_hook, Options...>::type;
  using msgpack_hook = typename detail::first_option<detail::is_msgpack_hook, Options...>::type;

  static value_type default_value() {
    using D = typename detail::first_option<detail::is_default_option_t, Options...>::type;
    if constexpr (std::is_void_v<D>) {
      return value_type{};
    } else {
      return detail::default_of<D>::template make<value_type>();
    }
  }

  static value_type& get(owner& o) { return o.*Member; }
  static const value_type& get(const owner& o) { return o.*Member; }
};

template <auto Member, class... Options>
constexpr Field<Member, Options...> field(std::string_view key, Options... options) {
  return Field<Member, Options...>{key, detail::doc_in(options...)};
}

namespace detail {
template <class F>
struct with_record_default;
template <auto Member, class... Options>
struct with_record_default<Field<Member, Options...>> {
  using type = Field<Member, Options..., from_record_t<Member>>;
};
}  // namespace detail

// What the type descriptions read of a described record or enumeration besides its shape.
template <class Self>
struct Documented {
  std::string_view module_path;
  std::string_view documentation;

  // The module the type belongs to in the type descriptions ("app::notes").
  [[nodiscard]] constexpr Self in(std::string_view module) const {
    Self out = static_cast<const Self&>(*this);
    out.module_path = module;
    return out;
  }
  [[nodiscard]] constexpr Self doc(std::string_view text) const {
    Self out = static_cast<const Self&>(*this);
    out.documentation = text;
    return out;
  }
};

// A record: its name (for expectation texts such as "struct Check") and its fields; for the
// type descriptions also its module path, its documentation and whether it defaults as a whole.
template <class T, class... Fields>
struct Record : Documented<Record<T, Fields...>> {
  using type = T;
  static constexpr std::size_t size = sizeof...(Fields);

  std::string_view name;
  std::tuple<Fields...> fields;
  bool defaults_whole = false;

  // Every field without a default of its own takes, when missing, its value in `T{}`.
  [[nodiscard]] constexpr auto record_default() const {
    using Whole = Record<T, typename detail::with_record_default<Fields>::type...>;
    return std::apply(
        [&](const Fields&... f) {
          return Whole{
              {this->module_path, this->documentation},
              name,
              {typename detail::with_record_default<Fields>::type{f.key, f.documentation}...},
              true};
        },
        fields);
  }
};

template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::owner, T> && ...),
                "every field of a record must be a member of that record");
  return Record<T, Fields...>{{}, name, std::tuple<Fields...>{fields...}};
}

// ---- enumerations ----------------------------------------------------------------------------

// How a variant's declared name becomes the name it is written and read under.
enum class VariantCase {
  as_declared,
  snake_case,  // "SeenNotCited" → "seen_not_cited"
};
inline constexpr VariantCase snake_case = VariantCase::snake_case;

struct VariantDesc {
  std::string_view name;  // as declared
  std::string_view documentation;
};
constexpr VariantDesc variant(std::string_view name, std::string_view documentation = {}) {
  return VariantDesc{name, documentation};
}

namespace detail {
constexpr VariantDesc as_variant(VariantDesc v) {
  return v;
}
constexpr VariantDesc as_variant(std::string_view name) {
  return VariantDesc{name, {}};
}
}  // namespace detail

// A unit enumeration written as one of its variants' names; value i is variants[i].
template <class E, std::size_t N>
struct Enumeration : Documented<Enumeration<E, N>> {
  using type = E;
  static constexpr std::size_t size = N;

  std::string_view name;
  VariantCase rule = VariantCase::as_declared;
  std::array<VariantDesc, N> variants;
};

template <class E, class... Variants>
constexpr Enumeration<E, sizeof...(Variants)> enumeration(std::string_view name, VariantCase rule,
                                                          Variants... variants) {
  static_assert(std::is_enum_v<E>);
  return Enumeration<E, sizeof...(Variants)>{{}, name, rule, {detail::as_variant(variants)...}};
}
template <class E, class... Variants>
constexpr Enumeration<E, sizeof...(Variants)> enumeration(std::string_view name,
                                                          Variants... variants) {
  return enumeration<E>(name, VariantCase::as_declared, variants...);
}

// ---- lookup ----------------------------------------------------------------------------------

namespace detail {
template <class D>
struct is_record_desc : std::false_type {};
template <class T, class... F>
struct is_record_desc<Record<T, F...>> : std::true_type {};
template <class D>
struct is_enum_desc : std::false_type {};
template <class E, std::size_t N>
struct is_enum_desc<Enumeration<E, N>> : std::true_type {};
}  // namespace detail

template <class T>
concept described = requires {
  describe(type<T>);
};

template <class T>
concept record_type = described<T> && detail::is_record_desc<decltype(describe(type<T>))>::value;

template <class T>
concept enum_type = described<T> && detail::is_enum_desc<decltype(describe(type<T>))>::value;

template <described T>
inline constexpr auto descriptor = describe(type<T>);

namespace detail {

// A variant's wire name, built at compile time by the case rule.
struct WireName {
  char text[64]{};
  std::size_t size = 0;
};

constexpr WireName wire_name(std::string_view declared, VariantCase rule) {
  WireName out;
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const char c = declared[i];
    const bool upper = c >= 'A' && c <= 'Z';
    if (rule == VariantCase::snake_case && upper && i > 0) out.text[out.size++] = '_';
    out.text[out.size++] = rule == VariantCase::snake_case && upper ? char(c - 'A' + 'a') : c;
  }
  return out;
}

template <class E>
inline constexpr auto wire_storage = []<std::size_t... I>(std::index_sequence<I...>) {
  constexpr auto& d = descriptor<E>;
  static_assert(((d.variants[I].name.size() * 2 <= sizeof(WireName::text)) && ...),
                "a variant name is too long for its wire form");
  return std::array<WireName, sizeof...(I)>{wire_name(d.variants[I].name, d.rule)...};
}
(std::make_index_sequence<decltype(descriptor<E>)::size>{});

}  // namespace detail

// The names an enumeration's values are written and read under; value i has the i-th.
template <enum_type E>
inline constexpr auto wire_names = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{
      std::string_view(detail::wire_storage<E>[I].text, detail::wire_storage<E>[I].size)...};
}
(std::make_index_sequence<decltype(descriptor<E>)::size>{});

template <enum_type E>
constexpr std::string_view wire_name_of(E e) {
  const auto i = static_cast<std::size_t>(e);
  return i < wire_names<E>.size() ? wire_names<E>[i] : std::string_view{};
}

// The value whose wire name is `word`, or none.
template <enum_type E>
constexpr std::optional<E> wire_value_of(std::string_view word) {
  for (std::size_t i = 0; i < wire_names<E>.size(); ++i) {
    if (wire_names<E>[i] == word) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Every value of a described enumeration, in the order of its names.
template <enum_type E>
inline constexpr auto enumerators = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<E, sizeof...(I)>{static_cast<E>(I)...};
}
(std::make_index_sequence<decltype(descriptor<E>)::size>{});

// ---- open enumerations -----------------------------------------------------------------------

// A word of a fixed vocabulary that keeps any other word it is given: one of the values of the
// described enumeration E, or the text exactly as read. Both encodings write its word; both read
// it from any string, with the ordinary rules and messages of a text field. A word that names a
// value of E is always held as that value, so two open values are equal exactly when their words
// are, and an unknown word never equals a value of E. The default is the empty word.
//
//   using CheckStatus = OpenEnum<Status>;
//   CheckStatus s = Status::pass;        // a known value
//   CheckStatus later("skipped");        // a word this version does not know, kept as read
//   s == Status::pass;                   // true; `later == Status::pass` is false
template <enum_type E>
class OpenEnum {
 public:
  using value_type = E;

  OpenEnum() = default;
  constexpr OpenEnum(E value) : known_(value) {}  // a known value converts implicitly
  // The value the word names, else the word itself.
  explicit OpenEnum(std::string_view word) : known_(wire_value_of<E>(word)) {
    if (!known_) other_ = word;
  }

  // The value, or none for a word that names none.
  [[nodiscard]] constexpr std::optional<E> known() const { return known_; }
  // The word as written in both encodings.
  [[nodiscard]] std::string_view word() const {
    return known_ ? wire_name_of(*known_) : std::string_view(other_);
  }

  friend bool operator==(const OpenEnum&, const OpenEnum&) = default;
  friend constexpr bool operator==(const OpenEnum& open, E value) { return open.known_ == value; }

 private:
  std::optional<E> known_;
  std::string other_;  // the word when it names no value; empty otherwise
};

namespace detail {
template <class T>
struct is_open_enum : std::false_type {};
template <class E>
struct is_open_enum<OpenEnum<E>> : std::true_type {};
}  // namespace detail

template <class T>
concept open_enum_type = detail::is_open_enum<T>::value;

// The field keys of a record, in declaration order.
template <record_type T>
inline constexpr auto field_keys = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(descriptor<T>.fields).key...};
}
(std::make_index_sequence<decltype(descriptor<T>)::size>{});

// Position of a key among the fields, or the field count when it names none. Tries `hint`
// first, since stored objects usually list their fields in declaration order.
template <record_type T>
constexpr std::size_t field_index(std::string_view key, std::size_t hint = 0) {
  constexpr auto& keys = field_keys<T>;
  constexpr std::size_t n = keys.size();
  if (hint < n && keys[hint] == key) return hint;
  for (std::size_t i = 0; i < n; ++i) {
    if (keys[i] == key) return i;
  }
  return n;
}

// The field descriptor type at position I.
template <record_type T, std::size_t I>
using field_at = std::tuple_element_t<I, decltype(descriptor<T>.fields)>;

}  // namespace tavro::codec
