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
//                          field<&Check::weight>("weight", defaulted),
//                          field<&Check::note>("note")); // optional: absent when missing
//   }
//
// Fields are listed in declaration order, which is the order of both encodings. A unit
// enumeration is described by its name table, value i having the i-th name:
//
//   enum class Retrieval { live, index };
//   constexpr auto describe(tavro::codec::type_t<Retrieval>) {
//     return tavro::codec::enumeration<Retrieval>("Retrieval", "live", "index");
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

}  // namespace detail

// One field of a record: the member it maps, its key and its options.
template <auto Member, class... Options>
struct Field {
  using owner = typename detail::member_traits<decltype(Member)>::owner;
  using value_type = typename detail::member_traits<decltype(Member)>::value;

  std::string_view key;

  // Missing from an object or from the tail of an array, the field takes its default.
  static constexpr bool has_default = (detail::default_option<Options> || ...);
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
constexpr Field<Member, Options...> field(std::string_view key, Options...) {
  return Field<Member, Options...>{key};
}

// A record: its name (for expectation texts such as "struct Check") and its fields.
template <class T, class... Fields>
struct Record {
  using type = T;
  static constexpr std::size_t size = sizeof...(Fields);

  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::owner, T> && ...),
                "every field of a record must be a member of that record");
  return Record<T, Fields...>{name, std::tuple<Fields...>{fields...}};
}

// A unit enumeration written as one of its names; value i has names[i].
template <class E, std::size_t N>
struct Enumeration {
  using type = E;
  static constexpr std::size_t size = N;

  std::string_view name;
  std::array<std::string_view, N> names;

  [[nodiscard]] constexpr std::string_view name_of(E e) const {
    auto i = static_cast<std::size_t>(e);
    return i < N ? names[i] : std::string_view{};
  }
  [[nodiscard]] constexpr std::optional<E> from_name(std::string_view s) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == s) return static_cast<E>(i);
    }
    return std::nullopt;
  }
};

template <class E, class... Names>
constexpr Enumeration<E, sizeof...(Names)> enumeration(std::string_view name, Names... names) {
  static_assert(std::is_enum_v<E>);
  return Enumeration<E, sizeof...(Names)>{name, {std::string_view(names)...}};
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
  explicit OpenEnum(std::string_view word) : known_(descriptor<E>.from_name(word)) {
    if (!known_) other_ = word;
  }

  // The value, or none for a word that names none.
  [[nodiscard]] constexpr std::optional<E> known() const { return known_; }
  // The word as written in both encodings.
  [[nodiscard]] std::string_view word() const {
    return known_ ? descriptor<E>.name_of(*known_) : std::string_view(other_);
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
