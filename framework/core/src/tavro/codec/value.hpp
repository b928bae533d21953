/*
 * Converts a dynamic Value into C++ types chosen at compile time. from_value creates a ValueReader
 * and calls from_dynamic, which picks a branch by the target type and recurses for optionals,
 * vectors, string maps, tuples and records. Records go through record_from_dynamic and
 * field_from_dynamic, which use the type's descriptor to match fields. The first failure stops the
 * walk: its message stays in the shared ValueReader while false travels back up to from_value.
 */
#pragma once

// One dynamic MessagePack value, and reading described types out of it. Integers are held by
// value, not by the form they were written in: a non-negative integer is `uint` whatever its
// form, a negative one `sint`. A string that is not valid UTF-8 is held as a bin value.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/codec/msgpack.hpp"

namespace tavro::codec::msgpack {

// A plain struct rather than a variant: kind says which of the other fields counts, and the rest
// keep their defaults. Code that builds a Value by hand must set kind together with the matching
// field.
struct Value {
  using Kind = detail::Kind;

  Kind kind = Kind::nil;
  bool boolean = false;
  std::int8_t ext_type = 0;
  std::uint64_t uint = 0;
  std::int64_t sint = 0;
  double f = 0;              // f32 and f64
  std::string bytes;         // str, bin and ext payloads
  std::vector<Value> items;  // array elements; map entries as key, value, key, value, ...

  [[nodiscard]] bool is_nil() const noexcept { return kind == Kind::nil; }
  // Counts entries for a map, so {a:1, b:2} has four items and size 2. For a str or bin value it
  // gives 0, because the payload lies in bytes and not in items.
  [[nodiscard]] std::size_t size() const noexcept {
    return kind == Kind::map ? items.size() / 2 : items.size();
  }

  // Floats compare by their bits, so that a NaN equals itself.
  friend bool operator==(const Value& a, const Value& b);
};

// Reads the first value of the bytes (nesting budget 1,024; bytes after it are not read).
std::expected<Value, DecodeError> read_value(std::span<const std::uint8_t> bytes);

// Writes a dynamic value in the shortest forms (a float 32 stays float 32).
void write_dynamic(Writer& w, const Value& v);

namespace detail {

bool read_dynamic(Reader& r, const Head& h, Value& out);
std::string describe_value(const Value& v);

// Carries the error message through one conversion. A later fail overwrites an earlier message, so
// callers must return as soon as a step gives false.
class ValueReader {
 public:
  // Always returns false, so that a check can store its message and leave in one statement.
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }
  bool type_error(const Value& v, std::string_view expected);
  bool boolean(const Value& v, bool& out);
  bool integer(const Value& v, std::string_view name, std::int64_t min, std::uint64_t max,
               std::uint64_t& bits);
  bool f64(const Value& v, double& out);
  bool text(const Value& v, std::string& out);
  bool enumeration(const Value& v, std::span<const std::string_view> names, std::size_t& index);
  int key(const Value& v, std::string_view& name, std::uint64_t& index);

  [[nodiscard]] DecodeError error() const { return DecodeError(message_); }

  template <class V>
  bool read(const Value& v, V& out);

 private:
  std::string message_;
};

// Declared ahead of its definition because fields, records and containers recurse into it.
template <class V>
bool from_dynamic(ValueReader& r, const Value& src, V& out);

template <class F, class T>
bool field_from_dynamic(ValueReader& r, const Value& v, T& out) {
  using Hook = typename F::msgpack_hook;
  // A field may name a hook type that does its own reading; void means the field is read by its
  // C++ type.
  if constexpr (!std::is_void_v<Hook>) {
    return Hook::template msgpack_read<F>(r, v, F::get(out));
  } else {
    return from_dynamic(r, v, F::get(out));
  }
}

// Reads a record from a map, matching keys by name or position, or from an array, matching by
// position alone. Fields are written straight into out, so after a failure out may be partly
// filled.
template <class T>
bool record_from_dynamic(ValueReader& r, const Value& src, T& out) {
  constexpr std::size_t n = decltype(descriptor<T>)::size;
  if (src.kind == Kind::map) {
    std::array<bool, n> seen{};
    for (std::size_t e = 0; e + 1 < src.items.size(); e += 2) {
      std::string_view name;
      std::uint64_t position = 0;
      const int by = r.key(src.items[e], name, position);
      if (by < 0) return false;
      // An integer key is clamped to n before it can be used as an index, and anything at n or
      // above is skipped below along with its value.
      const std::size_t index = by == 0 ? field_index<T>(name) : (position < n ? position : n);
      if (index >= n) continue;
      // Tracked by field and not by key text, so the name of the first field and the integer key 0
      // in one map count as a duplicate.
      if (seen[index]) return r.fail(duplicate_field(field_keys<T>[index]));
      seen[index] = true;
      // Turns the runtime index into a compile-time one: the fold goes through every I, but only
      // the one equal to index reads its field.
      const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool result = true;
        ((I == index ? (result = field_from_dynamic<field_at<T, I>>(r, src.items[e + 1], out))
                     : false),
         ...);
        return result;
      }
      (std::make_index_sequence<n>{});
      if (!ok) return false;
    }
    // Second pass, for fields the map did not mention. The fold over && stops at the first missing
    // field that has neither a default nor an optional type, so that one is reported.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        using F = field_at<T, I>;
        if (seen[I]) return true;
        // Tested before is_optional, so an optional field with a default gets the default instead
        // of being emptied.
        if constexpr (F::has_default) {
          F::get(out) = F::default_value();
          return true;
        } else if constexpr (F::is_optional) {
          F::get(out).reset();
          return true;
        } else {
          return r.fail(missing_field(std::get<I>(descriptor<T>.fields).key));
        }
      }() && ...);
    }
    (std::make_index_sequence<n>{});
  }
  if (src.kind == Kind::array) {
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        using F = field_at<T, I>;
        if (I < src.items.size()) return field_from_dynamic<F>(r, src.items[I], out);
        // Stricter than the map form: an optional field without a default must be present here, if
        // only as nil. Given two elements for three fields, a third field without a default fails
        // with length 2.
        if constexpr (F::has_default) {
          F::get(out) = F::default_value();
          return true;
        } else {
          return r.fail(invalid_length(I, struct_length_expectation(descriptor<T>.name, n)));
        }
      }() && ...);
    }
    (std::make_index_sequence<n>{});
    if (!ok) return false;
    if (src.items.size() > n) {
      return r.fail(invalid_length(src.items.size(), "fewer elements in array"));
    }
    return true;
  }
  return r.type_error(src, struct_expectation(descriptor<T>.name));
}

template <class V>
bool from_dynamic(ValueReader& r, const Value& src, V& out) {
  // Must come before the integral branch, because bool is an integral type in C++ and would
  // otherwise accept numbers.
  if constexpr (std::is_same_v<V, bool>) {
    return r.boolean(src, out);
  } else if constexpr (std::is_integral_v<V>) {
    std::uint64_t bits = 0;
    if (!r.integer(src, integer_name<V>(), static_cast<std::int64_t>(std::numeric_limits<V>::min()),
                   static_cast<std::uint64_t>(std::numeric_limits<V>::max()), bits)) {
      return false;
    }
    // Cannot lose anything, since integer has already checked the value against the limits of V.
    out = static_cast<V>(bits);
    return true;
  } else if constexpr (std::is_same_v<V, double>) {
    return r.f64(src, out);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return r.text(src, out);
  } else if constexpr (codec::detail::is_optional<V>::value) {
    if (src.is_nil()) {
      out.reset();
      return true;
    }
    // An existing value is kept and read into; a new one is made only when the optional is empty.
    if (!out) out.emplace();
    return from_dynamic(r, src, *out);
  } else if constexpr (codec::detail::is_vector<V>::value) {
    if (src.kind != Kind::array) return r.type_error(src, "a sequence");
    out.clear();
    // No cap is needed as in read_dynamic, because these elements already exist in memory.
    out.reserve(src.items.size());
    for (const Value& e : src.items) {
      out.emplace_back();
      if (!from_dynamic(r, e, out.back())) return false;
    }
    return true;
  } else if constexpr (codec::detail::is_string_map<V>::value) {
    if (src.kind != Kind::map) return r.type_error(src, "a map");
    out.clear();
    for (std::size_t e = 0; e + 1 < src.items.size(); e += 2) {
      std::string key;
      typename V::mapped_type value{};
      if (!r.text(src.items[e], key) || !from_dynamic(r, src.items[e + 1], value)) return false;
      // When a key occurs twice the later value wins, unlike in a record, where a repeated field
      // is an error.
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return true;
  } else if constexpr (record_type<V>) {
    return record_from_dynamic(r, src, out);
  } else if constexpr (enum_type<V>) {
    std::size_t index = 0;
    if (!r.enumeration(src, wire_names<V>, index)) return false;
    // The position in wire_names is cast straight to the enum, so the enumerators must be numbered
    // from 0 in the order of that list.
    out = static_cast<V>(index);
    return true;
  } else if constexpr (open_enum_type<V>) {
    std::string word;
    if (!r.text(src, word)) return false;
    out = V(word);
    return true;
  } else if constexpr (codec::detail::is_tuple<V>::value) {
    constexpr std::size_t n = std::tuple_size_v<V>;
    if (src.kind != Kind::array) return r.type_error(src, tuple_expectation(n));
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        // A tuple needs exactly n elements: too few fail here, too many after the fold.
        if (I >= src.items.size()) {
          return r.fail(invalid_length(src.items.size(), tuple_expectation(n)));
        }
        return from_dynamic(r, src.items[I], std::get<I>(out));
      }() && ...);
    }
    (std::make_index_sequence<n>{});
    if (!ok) return false;
    if (src.items.size() > n) {
      return r.fail(invalid_length(src.items.size(), "fewer elements in array"));
    }
    return true;
  } else {
    // Depends on V so that it fires only when this branch is instantiated, turning an unsupported
    // type into a compile error.
    static_assert(dependent_false<V>, "type has no MessagePack reading");
    return false;
  }
}

template <class V>
bool ValueReader::read(const Value& v, V& out) {
  return from_dynamic(*this, v, out);
}

}  // namespace detail

// Reads a described type (or a tuple) out of a dynamic value.
template <class T>
std::expected<T, DecodeError> from_value(const Value& value) {
  detail::ValueReader r;
  // Value-initialised, so T must be default-constructible. On failure this partly filled object is
  // dropped and only the message is returned.
  T out{};
  if (!detail::from_dynamic(r, value, out)) return std::unexpected(r.error());
  return out;
}

}  // namespace tavro::codec::msgpack
