#pragma once

// The stored encoding: compact JSON text written field by field from a described record, and the
// tolerant reader that reads it back straight into the record. The reader's acceptance, messages
// and positions are those of serde_json (for example "missing field `url` at line 1 column 2").

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tavro/codec/describe.hpp"

namespace tavro::codec::json {

// A reading failure: the message and the place where reading stopped (line and column counted
// from 1; the column counts bytes since the last line break, 0 for an empty text).
class Error {
 public:
  Error(std::string message, std::size_t line, std::size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] std::size_t line() const noexcept { return line_; }
  [[nodiscard]] std::size_t column() const noexcept { return column_; }
  // The message followed by " at line L column C".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::size_t line_;
  std::size_t column_;
};

namespace detail {

class Reader;
template <class V>
bool read_value(Reader& r, V& v);

enum class NumberKind : std::uint8_t { u64, i64, f64 };
struct Number {
  NumberKind kind = NumberKind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The reading state over one text. Every operation that fails records the failure and returns
// false; the first failure ends the reading.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace and returns the next byte without consuming it, or -1 at the end.
  int peek_ws() {
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return -1;
  }
  void bump() { ++pos_; }

  // Values by kind. Each skips leading whitespace and reads one value of its kind.
  bool boolean(bool& out);
  bool integer(std::string_view name, std::int64_t min, std::uint64_t max, std::uint64_t& bits);
  bool f64(double& out);
  bool text(std::string& out);
  bool enumeration(std::span<const std::string_view> names, std::size_t& index);
  // `null` consumed: 1; another value follows: 0; a malformed literal: -1.
  int take_null();
  // Skips one well-formed value of any kind.
  bool skip_value();

  // Pieces of containers. `next_element` and `next_key` return 1 when a value (a key) follows,
  // 0 at the closing bracket (not consumed) and -1 on failure.
  bool open(int bracket);  // recursion budget, then consumes the bracket
  void close() { ++depth_left_; }
  int next_element(bool& first);
  int next_key(bool& first);
  bool key(std::string_view& out);  // after the opening quote
  bool colon();
  bool end_seq();
  bool end_map();
  // Failure inside a list or an object: consume its closing bracket as the reader would and
  // give a failure that has no place yet the current one. Always false.
  bool seq_failed();
  bool map_failed();

  bool invalid_type_at_peek(std::string_view expected);
  bool fail_peek(std::string_view message);
  bool fail_here(std::string_view message);
  bool fail_custom(std::string message);
  bool fix();

  // After the value: only whitespace may follow.
  bool finish();
  [[nodiscard]] Error error() const;

  // For policy hooks: read a value by the ordinary rules; -1/0/1 as `take_null`.
  template <class V>
  bool read(V& v) {
    return read_value(*this, v);
  }
  int try_null() { return take_null(); }

 private:
  int next_or_eof();
  bool ident(std::string_view rest);
  bool number(bool positive, Number& out);
  bool string_raw(std::string& scratch, std::string_view& out, bool validate);
  bool escape(std::string& scratch);
  bool unicode_escape(std::string& scratch);
  bool hex4(std::uint16_t& out);
  bool ignore_str();
  bool ignore_integer();
  bool number_type_error(const Number& n, std::string_view expected);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
  std::string scratch_;
  std::string message_;
  std::size_t error_index_ = 0;
  bool failed_ = false;
  bool placed_ = false;
};

template <class>
inline constexpr bool dependent_false = false;

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

std::string struct_expectation(std::string_view name);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t index, std::string_view name, std::size_t fields);

template <class F, class T>
bool read_field(Reader& r, T& out) {
  using Hook = typename F::json_hook;
  if constexpr (!std::is_void_v<Hook>) {
    return Hook::template json_read<F>(r, F::get(out));
  } else {
    return read_value(r, F::get(out));
  }
}

template <class T, std::size_t I>
bool read_field_at(Reader& r, T& out) {
  return read_field<field_at<T, I>>(r, out);
}

template <class T>
using FieldReader = bool (*)(Reader&, T&);

template <class T>
inline constexpr auto field_readers = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<FieldReader<T>, sizeof...(I)>{&read_field_at<T, I>...};
}
(std::make_index_sequence<decltype(descriptor<T>)::size>{});

// Fields an object did not name take their defaults, in declaration order; the first one that
// has none fails the reading.
template <class T, std::size_t N>
bool settle_missing(Reader& r, T& out, const std::array<bool, N>& seen) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      using F = field_at<T, I>;
      if (seen[I]) return true;
      if constexpr (F::has_default) {
        F::get(out) = F::default_value();
        return true;
      } else if constexpr (F::is_optional) {
        F::get(out).reset();
        return true;
      } else {
        return r.fail_custom(missing_field(std::get<I>(descriptor<T>.fields).key));
      }
    }() && ...);
  }
  (std::make_index_sequence<N>{});
}

template <class T>
bool read_object_fields(Reader& r, T& out) {
  constexpr std::size_t n = decltype(descriptor<T>)::size;
  std::array<bool, n> seen{};
  bool first = true;
  std::size_t hint = 0;
  for (;;) {
    const int st = r.next_key(first);
    if (st < 0) return false;
    if (st == 0) break;
    r.bump();
    std::string_view key;
    if (!r.key(key)) return false;
    const std::size_t index = field_index<T>(key, hint);
    if (index < n) {
      if (seen[index]) return r.fail_custom(duplicate_field(field_keys<T>[index]));
      seen[index] = true;
      if (!r.colon() || !field_readers<T>[index](r, out)) return false;
      hint = index + 1;
    } else if (!r.colon() || !r.skip_value()) {
      return false;
    }
  }
  return settle_missing(r, out, seen);
}

template <class T>
bool read_array_fields(Reader& r, T& out) {
  constexpr std::size_t n = decltype(descriptor<T>)::size;
  bool first = true;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      using F = field_at<T, I>;
      const int st = r.next_element(first);
      if (st < 0) return false;
      if (st > 0) return read_field<F>(r, out);
      if constexpr (F::has_default) {
        F::get(out) = F::default_value();
        return true;
      } else {
        return r.fail_custom(invalid_length(I, descriptor<T>.name, n));
      }
    }() && ...);
  }
  (std::make_index_sequence<n>{});
}

template <class T>
bool read_record(Reader& r, T& out) {
  const int c = r.peek_ws();
  if (c == '{') {
    if (!r.open(c)) return false;
    const bool ok = read_object_fields(r, out);
    r.close();
    return ok ? r.end_map() : r.map_failed();
  }
  if (c == '[') {
    if (!r.open(c)) return false;
    const bool ok = read_array_fields(r, out);
    r.close();
    return ok ? r.end_seq() : r.seq_failed();
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.invalid_type_at_peek(struct_expectation(descriptor<T>.name));
}

template <class X>
bool read_list(Reader& r, std::vector<X>& out) {
  const int c = r.peek_ws();
  if (c != '[') {
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.invalid_type_at_peek("a sequence");
  }
  if (!r.open(c)) return false;
  out.clear();
  bool first = true;
  bool ok = true;
  for (;;) {
    const int st = r.next_element(first);
    if (st <= 0) {
      ok = st == 0;
      break;
    }
    out.emplace_back();
    if (!read_value(r, out.back())) {
      ok = false;
      break;
    }
  }
  r.close();
  return ok ? r.end_seq() : r.seq_failed();
}

template <class M>
bool read_map(Reader& r, M& out) {
  const int c = r.peek_ws();
  if (c != '{') {
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.invalid_type_at_peek("a map");
  }
  if (!r.open(c)) return false;
  out.clear();
  bool first = true;
  bool ok = true;
  for (;;) {
    const int st = r.next_key(first);
    if (st <= 0) {
      ok = st == 0;
      break;
    }
    r.bump();
    std::string_view key;
    if (!r.key(key)) {
      ok = false;
      break;
    }
    std::string k(key);
    typename M::mapped_type value{};
    if (!r.colon() || !read_value(r, value)) {
      ok = false;
      break;
    }
    out.insert_or_assign(std::move(k), std::move(value));
  }
  r.close();
  return ok ? r.end_map() : r.map_failed();
}

template <class V>
bool read_value(Reader& r, V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    return r.boolean(v);
  } else if constexpr (std::is_integral_v<V>) {
    std::uint64_t bits = 0;
    if (!r.integer(integer_name<V>(), static_cast<std::int64_t>(std::numeric_limits<V>::min()),
                   static_cast<std::uint64_t>(std::numeric_limits<V>::max()), bits)) {
      return false;
    }
    v = static_cast<V>(bits);
    return true;
  } else if constexpr (std::is_same_v<V, double>) {
    return r.f64(v);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return r.text(v);
  } else if constexpr (codec::detail::is_optional<V>::value) {
    const int null = r.take_null();
    if (null < 0) return false;
    if (null > 0) {
      v.reset();
      return true;
    }
    if (!v) v.emplace();
    return read_value(r, *v);
  } else if constexpr (codec::detail::is_vector<V>::value) {
    return read_list(r, v);
  } else if constexpr (codec::detail::is_string_map<V>::value) {
    return read_map(r, v);
  } else if constexpr (record_type<V>) {
    return read_record(r, v);
  } else if constexpr (enum_type<V>) {
    std::size_t index = 0;
    if (!r.enumeration(wire_names<V>, index)) return false;
    v = static_cast<V>(index);
    return true;
  } else if constexpr (open_enum_type<V>) {
    std::string word;
    if (!r.text(word)) return false;
    v = V(word);
    return true;
  } else {
    static_assert(dependent_false<V>, "type has no JSON reading");
    return false;
  }
}

// ---- writing ---------------------------------------------------------------------------------

void write_string(std::string& out, std::string_view s);
void write_f64(std::string& out, double v);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);

template <class V>
void write_value(std::string& out, const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    write_i64(out, v);
  } else if constexpr (std::is_integral_v<V>) {
    write_u64(out, v);
  } else if constexpr (std::is_same_v<V, double>) {
    write_f64(out, v);
  } else if constexpr (std::is_same_v<V, std::string>) {
    write_string(out, v);
  } else if constexpr (codec::detail::is_optional<V>::value) {
    if (v) {
      write_value(out, *v);
    } else {
      out.append("null");
    }
  } else if constexpr (codec::detail::is_vector<V>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_value(out, e);
    }
    out.push_back(']');
  } else if constexpr (codec::detail::is_string_map<V>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, k);
      out.push_back(':');
      write_value(out, e);
    }
    out.push_back('}');
  } else if constexpr (record_type<V>) {
    out.push_back('{');
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if constexpr (I > 0) out.push_back(',');
            const auto& f = std::get<I>(descriptor<V>.fields);
            write_string(out, f.key);
            out.push_back(':');
            write_value(out, f.get(v));
          }(),
          ...);
    }
    (std::make_index_sequence<decltype(descriptor<V>)::size>{});
    out.push_back('}');
  } else if constexpr (enum_type<V>) {
    write_string(out, wire_name_of(v));
  } else if constexpr (open_enum_type<V>) {
    write_string(out, v.word());
  } else {
    static_assert(dependent_false<V>, "type has no JSON writing");
  }
}

}  // namespace detail

// Appends the compact JSON text of a value.
template <class T>
void write(const T& value, std::string& out) {
  detail::write_value(out, value);
}

// The compact JSON text of a value: no whitespace, fields in declaration order.
template <class T>
std::string to_string(const T& value) {
  std::string out;
  detail::write_value(out, value);
  return out;
}

// The offset of the first "[" or "{" that opens a level deeper than `limit` (brackets inside
// strings do not count), or none. A cheap check before a reader that would nest without bound.
[[nodiscard]] std::optional<std::size_t> first_too_deep(std::string_view text, std::size_t limit);

// Reads one value from the whole text (whitespace around it allowed).
template <class T>
std::expected<T, Error> read(std::string_view text) {
  detail::Reader r(text);
  T value{};
  if (!detail::read_value(r, value) || !r.finish()) return std::unexpected(r.error());
  return value;
}

}  // namespace tavro::codec::json
