#pragma once

// The interface encoding: MessagePack maps with named fields, written in the shortest forms, and
// the reader that reads them (and positional argument arrays) back with rmp_serde's acceptance
// and messages ("invalid type: map, expected a tuple of size 3", "missing field `role`").

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavro/codec/describe.hpp"

namespace tavro::codec::msgpack {

// A decoding failure; the message is the whole display text.
class DecodeError {
 public:
  explicit DecodeError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const std::string& display() const noexcept { return message_; }
  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  std::string message_;
};

// An encoding failure: only running out of memory for the buffer.
class EncodeError {
 public:
  explicit EncodeError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const std::string& display() const noexcept { return message_; }

 private:
  std::string message_;
};

// Appends MessagePack values to a byte buffer, each in its shortest form (floats always as
// float 64 unless written with write_f32).
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  void write_nil() { out_.push_back(0xc0); }
  void write_bool(bool v) { out_.push_back(v ? 0xc3 : 0xc2); }

  void write_uint(std::uint64_t v) {
    if (v < 128) {
      out_.push_back(static_cast<std::uint8_t>(v));
    } else if (v <= 0xff) {
      put(0xcc, static_cast<std::uint8_t>(v));
    } else if (v <= 0xffff) {
      put(0xcd, static_cast<std::uint16_t>(v));
    } else if (v <= 0xffffffff) {
      put(0xce, static_cast<std::uint32_t>(v));
    } else {
      put(0xcf, v);
    }
  }

  void write_int(std::int64_t v) {
    if (v >= 0) {
      write_uint(static_cast<std::uint64_t>(v));
    } else if (v >= -32) {
      out_.push_back(static_cast<std::uint8_t>(v));
    } else if (v >= -128) {
      put(0xd0, static_cast<std::uint8_t>(v));
    } else if (v >= -32768) {
      put(0xd1, static_cast<std::uint16_t>(v));
    } else if (v >= -2147483648LL) {
      put(0xd2, static_cast<std::uint32_t>(v));
    } else {
      put(0xd3, static_cast<std::uint64_t>(v));
    }
  }

  void write_f64(double v) { put(0xcb, std::bit_cast<std::uint64_t>(v)); }
  void write_f32(float v) { put(0xca, std::bit_cast<std::uint32_t>(v)); }

  void write_str(std::string_view s) {
    const std::size_t n = s.size();
    if (n < 32) {
      out_.push_back(static_cast<std::uint8_t>(0xa0 | n));
    } else if (n < 256) {
      put(0xd9, static_cast<std::uint8_t>(n));
    } else if (n < 65536) {
      put(0xda, static_cast<std::uint16_t>(n));
    } else {
      put(0xdb, static_cast<std::uint32_t>(n));
    }
    append(s.data(), n);
  }

  void write_bin(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 256) {
      put(0xc4, static_cast<std::uint8_t>(n));
    } else if (n < 65536) {
      put(0xc5, static_cast<std::uint16_t>(n));
    } else {
      put(0xc6, static_cast<std::uint32_t>(n));
    }
    append(b.data(), n);
  }

  void write_array_header(std::size_t n) {
    if (n < 16) {
      out_.push_back(static_cast<std::uint8_t>(0x90 | n));
    } else if (n < 65536) {
      put(0xdc, static_cast<std::uint16_t>(n));
    } else {
      put(0xdd, static_cast<std::uint32_t>(n));
    }
  }

  void write_map_header(std::size_t n) {
    if (n < 16) {
      out_.push_back(static_cast<std::uint8_t>(0x80 | n));
    } else if (n < 65536) {
      put(0xde, static_cast<std::uint16_t>(n));
    } else {
      put(0xdf, static_cast<std::uint32_t>(n));
    }
  }

  // An extension value of the given type (fixext forms for 1, 2, 4, 8 and 16 bytes).
  void write_ext(std::int8_t type, std::span<const std::uint8_t> data);

  [[nodiscard]] std::vector<std::uint8_t>& buffer() noexcept { return out_; }

 private:
  template <class U>
  void put(std::uint8_t marker, U v) {
    std::uint8_t buf[1 + sizeof(U)];
    buf[0] = marker;
    if constexpr (sizeof(U) > 1) v = std::byteswap(v);
    std::memcpy(buf + 1, &v, sizeof(U));
    append(buf, sizeof buf);
  }
  void append(const void* p, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
  }

  std::vector<std::uint8_t>& out_;
};

namespace detail {

template <class>
inline constexpr bool dependent_false = false;

// Storage reserved for a list is capped at 1 MiB worth of elements, whatever count the input
// announces; a longer list grows as its elements arrive.
template <class X>
constexpr std::size_t reserve_cap = std::max<std::size_t>(1, (1u << 20) / sizeof(X));

enum class Kind : std::uint8_t { nil, boolean, uint, sint, f32, f64, str, bin, array, map, ext };

// One value's head: its kind, its scalar, its element count (array, map) or its payload (str,
// bin; an extension value's type byte and payload are read when it is skipped). Integers keep
// the form they were written in: `uint` for the unsigned forms, `sint` for the signed ones.
struct Head {
  Kind kind = Kind::nil;
  bool flag = false;  // the boolean; for a string, whether it is valid UTF-8
  std::uint32_t len = 0;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  const std::uint8_t* data = nullptr;

  [[nodiscard]] bool is_nil() const noexcept { return kind == Kind::nil; }
  [[nodiscard]] std::string_view bytes() const noexcept {
    return {reinterpret_cast<const char*>(data), len};
  }
  // A byte of a bin value read where a list is expected: an unsigned integer.
  static Head byte(std::uint8_t b) {
    Head h;
    h.kind = Kind::uint;
    h.u = b;
    return h;
  }
};

class Reader;
template <class V>
bool read_value(Reader& r, const Head& h, V& v);

// The reading state over one byte span. Every operation that fails records the failure and
// returns false; the first failure ends the reading.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // Reads the next value's head.
  bool next(Head& h);
  // Skips the rest of a value whose head was read (elements of arrays and maps included).
  bool skip(const Head& h) { return skip_value(h, std::nullopt); }
  // The same within a nesting limit: an array or map that would make more than `max_depth`
  // non-empty arrays and maps open at once fails as too deep (empty ones and extension values
  // are no level), and one that announces more elements than bytes remain fails before its
  // elements are read. The nesting budget holds as well.
  bool skip(const Head& h, std::size_t max_depth) { return skip_value(h, max_depth); }
  // Whether the failure was the nesting budget or a skip's nesting limit.
  [[nodiscard]] bool too_deep() const noexcept { return too_deep_; }
  // The type byte and payload of an extension value whose head was read.
  bool ext(const Head& h, std::int8_t& type, std::string& data);

  // Nesting budget of 1,024 for every array, map and extension value entered.
  bool enter();
  void leave() { ++depth_left_; }

  bool boolean(const Head& h, bool& out);
  bool integer(const Head& h, std::string_view name, std::int64_t min, std::uint64_t max,
               std::uint64_t& bits);
  bool f64(const Head& h, double& out);
  bool text(const Head& h, std::string& out);
  bool enumeration(const Head& h, std::span<const std::string_view> names, std::size_t& index);
  // A record's key: 0 with `name` set (a string or bin), 1 with `index` set (an unsigned
  // form), -1 on failure (every other value, signed forms included).
  int key(const Head& h, std::string_view& name, std::uint64_t& index);

  bool type_error(const Head& h, std::string_view expected);
  bool fail(std::string message);

  [[nodiscard]] DecodeError error() const { return DecodeError(message_); }
  [[nodiscard]] std::size_t consumed(std::span<const std::uint8_t> from) const {
    return static_cast<std::size_t>(p_ - from.data());
  }

  // For policy hooks: read a value by the ordinary rules.
  template <class V>
  bool read(const Head& h, V& v) {
    return read_value(*this, h, v);
  }

 private:
  bool data(std::size_t n, const std::uint8_t*& out);
  bool payload(std::size_t n, const std::uint8_t*& out);
  template <class U>
  bool be(U& out);
  bool skip_value(const Head& h, std::optional<std::size_t> max_depth);

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  int depth_left_ = 1024;
  bool too_deep_ = false;
  bool skipping_ = false;  // inside skip: strings are not checked for UTF-8
  std::string message_;
};

std::string describe_head(const Head& h);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string struct_expectation(std::string_view name);
std::string struct_length_expectation(std::string_view name, std::size_t fields);
std::string length_mismatch(std::size_t n);
std::string tuple_expectation(std::size_t n);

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

// The elements of a list: from an array (each read from the input) or from a bin value (each
// byte an unsigned integer).
template <class Fn>
bool each_element(Reader& r, const Head& h, Fn&& fn) {
  if (h.kind == Kind::bin) {
    for (std::uint32_t i = 0; i < h.len; ++i) {
      if (!fn(Head::byte(h.data[i]))) return false;
    }
    return true;
  }
  for (std::uint32_t i = 0; i < h.len; ++i) {
    Head e;
    if (!r.next(e) || !fn(e)) return false;
  }
  return true;
}

template <class F, class T>
bool read_field(Reader& r, const Head& h, T& out) {
  using Hook = typename F::msgpack_hook;
  if constexpr (!std::is_void_v<Hook>) {
    return Hook::template msgpack_read<F>(r, h, F::get(out));
  } else {
    return read_value(r, h, F::get(out));
  }
}

template <class T, std::size_t I>
bool read_field_at(Reader& r, const Head& h, T& out) {
  return read_field<field_at<T, I>>(r, h, out);
}

template <class T>
using FieldReader = bool (*)(Reader&, const Head&, T&);

template <class T>
inline constexpr auto field_readers = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<FieldReader<T>, sizeof...(I)>{&read_field_at<T, I>...};
}
(std::make_index_sequence<decltype(descriptor<T>)::size>{});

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
        return r.fail(missing_field(std::get<I>(descriptor<T>.fields).key));
      }
    }() && ...);
  }
  (std::make_index_sequence<N>{});
}

template <class T>
bool read_record_map(Reader& r, const Head& h, T& out) {
  constexpr std::size_t n = decltype(descriptor<T>)::size;
  std::array<bool, n> seen{};
  std::size_t hint = 0;
  for (std::uint32_t e = 0; e < h.len; ++e) {
    Head k;
    if (!r.next(k)) return false;
    std::string_view name;
    std::uint64_t position = 0;
    const int by = r.key(k, name, position);
    if (by < 0) return false;
    const std::size_t index = by == 0 ? field_index<T>(name, hint) : (position < n ? position : n);
    Head v;
    if (index < n) {
      if (seen[index]) return r.fail(duplicate_field(field_keys<T>[index]));
      seen[index] = true;
      if (!r.next(v) || !field_readers<T>[index](r, v, out)) return false;
      hint = index + 1;
    } else if (!r.next(v) || !r.skip(v)) {
      return false;
    }
  }
  return settle_missing(r, out, seen);
}

// Fields by position, from an array or a bin value; a short input takes the defaults of the
// remaining fields.
template <class T>
bool read_record_seq(Reader& r, const Head& h, T& out) {
  constexpr std::size_t n = decltype(descriptor<T>)::size;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      using F = field_at<T, I>;
      if (I < h.len) {
        Head e;
        if (h.kind == Kind::bin) {
          e = Head::byte(h.data[I]);
        } else if (!r.next(e)) {
          return false;
        }
        return read_field<F>(r, e, out);
      }
      if constexpr (F::has_default) {
        F::get(out) = F::default_value();
        return true;
      } else {
        return r.fail(invalid_length(I, struct_length_expectation(descriptor<T>.name, n)));
      }
    }() && ...);
  }
  (std::make_index_sequence<n>{});
}

template <class T>
bool read_record(Reader& r, const Head& h, T& out) {
  constexpr std::size_t n = decltype(descriptor<T>)::size;
  switch (h.kind) {
    case Kind::map: {
      if (!r.enter() || !read_record_map(r, h, out)) return false;
      r.leave();
      return true;
    }
    case Kind::array: {
      if (!r.enter() || !read_record_seq(r, h, out)) return false;
      if (h.len > n) return r.fail(length_mismatch(n));
      r.leave();
      return true;
    }
    case Kind::bin:
      return read_record_seq(r, h, out);
    default:
      return r.type_error(h, struct_expectation(descriptor<T>.name));
  }
}

template <class X>
bool read_list(Reader& r, const Head& h, std::vector<X>& out) {
  out.clear();
  if (h.kind != Kind::array && h.kind != Kind::bin) return r.type_error(h, "a sequence");
  const bool nested = h.kind == Kind::array;
  if (nested && !r.enter()) return false;
  out.reserve(std::min<std::size_t>(h.len, reserve_cap<X>));
  if (!each_element(r, h, [&](const Head& e) {
        out.emplace_back();
        return read_value(r, e, out.back());
      })) {
    return false;
  }
  if (nested) r.leave();
  return true;
}

template <class M>
bool read_map(Reader& r, const Head& h, M& out) {
  out.clear();
  if (h.kind != Kind::map) return r.type_error(h, "a map");
  if (!r.enter()) return false;
  for (std::uint32_t e = 0; e < h.len; ++e) {
    Head k;
    Head v;
    std::string key;
    typename M::mapped_type value{};
    if (!r.next(k) || !r.text(k, key) || !r.next(v) || !read_value(r, v, value)) return false;
    out.insert_or_assign(std::move(key), std::move(value));
  }
  r.leave();
  return true;
}

template <class V>
bool read_value(Reader& r, const Head& h, V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    return r.boolean(h, v);
  } else if constexpr (std::is_integral_v<V>) {
    std::uint64_t bits = 0;
    if (!r.integer(h, integer_name<V>(), static_cast<std::int64_t>(std::numeric_limits<V>::min()),
                   static_cast<std::uint64_t>(std::numeric_limits<V>::max()), bits)) {
      return false;
    }
    v = static_cast<V>(bits);
    return true;
  } else if constexpr (std::is_same_v<V, double>) {
    return r.f64(h, v);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return r.text(h, v);
  } else if constexpr (codec::detail::is_optional<V>::value) {
    if (h.is_nil()) {
      v.reset();
      return true;
    }
    if (!v) v.emplace();
    return read_value(r, h, *v);
  } else if constexpr (codec::detail::is_vector<V>::value) {
    return read_list(r, h, v);
  } else if constexpr (codec::detail::is_string_map<V>::value) {
    return read_map(r, h, v);
  } else if constexpr (record_type<V>) {
    return read_record(r, h, v);
  } else if constexpr (enum_type<V>) {
    std::size_t index = 0;
    if (!r.enumeration(h, wire_names<V>, index)) return false;
    v = static_cast<V>(index);
    return true;
  } else if constexpr (open_enum_type<V>) {
    std::string word;
    if (!r.text(h, word)) return false;
    v = V(word);
    return true;
  } else {
    static_assert(dependent_false<V>, "type has no MessagePack reading");
    return false;
  }
}

template <class V>
void write_value(Writer& w, const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    w.write_bool(v);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    w.write_int(v);
  } else if constexpr (std::is_integral_v<V>) {
    w.write_uint(v);
  } else if constexpr (std::is_same_v<V, double>) {
    w.write_f64(v);
  } else if constexpr (std::is_same_v<V, std::string>) {
    w.write_str(v);
  } else if constexpr (codec::detail::is_optional<V>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.write_nil();
    }
  } else if constexpr (codec::detail::is_vector<V>::value) {
    w.write_array_header(v.size());
    for (const auto& e : v) write_value(w, e);
  } else if constexpr (codec::detail::is_string_map<V>::value) {
    w.write_map_header(v.size());
    for (const auto& [k, e] : v) {
      w.write_str(k);
      write_value(w, e);
    }
  } else if constexpr (record_type<V>) {
    w.write_map_header(decltype(descriptor<V>)::size);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            const auto& f = std::get<I>(descriptor<V>.fields);
            w.write_str(f.key);
            write_value(w, f.get(v));
          }(),
          ...);
    }
    (std::make_index_sequence<decltype(descriptor<V>)::size>{});
  } else if constexpr (enum_type<V>) {
    w.write_str(wire_name_of(v));
  } else if constexpr (open_enum_type<V>) {
    w.write_str(v.word());
  } else if constexpr (codec::detail::is_tuple<V>::value) {
    w.write_array_header(std::tuple_size_v<V>);
    std::apply([&](const auto&... e) { (write_value(w, e), ...); }, v);
  } else if constexpr (requires { write_dynamic(w, v); }) {
    write_dynamic(w, v);  // msgpack::Value
  } else {
    static_assert(dependent_false<V>, "type has no MessagePack writing");
  }
}

}  // namespace detail

// Appends the interface encoding of a value (records as named-field maps). On failure, which
// can only be the buffer's memory running out, the buffer is left as it was.
template <class T>
std::expected<void, EncodeError> write(const T& value, std::vector<std::uint8_t>& out) {
  const std::size_t mark = out.size();
  try {
    Writer w(out);
    detail::write_value(w, value);
  } catch (const std::bad_alloc&) {
    out.resize(mark);
    return std::unexpected(EncodeError("memory allocation failed"));
  }
  return {};
}

// The interface encoding of a value in a fresh buffer.
template <class T>
std::vector<std::uint8_t> to_bytes(const T& value) {
  std::vector<std::uint8_t> out;
  Writer w(out);
  detail::write_value(w, value);
  return out;
}

// Reads one value from the start of the bytes; bytes after it are not read.
template <class T>
std::expected<T, DecodeError> read(std::span<const std::uint8_t> bytes) {
  detail::Reader r(bytes);
  T value{};
  detail::Head h;
  if (!r.next(h) || !detail::read_value(r, h, value)) return std::unexpected(r.error());
  return value;
}

// The byte length of the first value, or why it is not one well-formed value.
std::expected<std::size_t, DecodeError> skip(std::span<const std::uint8_t> bytes);

// Why the first value does not pass within a nesting limit.
enum class SkipError : std::uint8_t { too_deep, malformed };

// The byte length of the first value when no more than `max_depth` non-empty arrays and maps
// are open at once inside it (empty ones and extension values are no level; the reader's
// budget of 1,024 levels holds as well); too deep, or malformed when it is not one well-formed
// value. An array or map announcing more elements than bytes remain is malformed at once, before
// its elements are walked. Bytes after the first value are not examined.
std::expected<std::size_t, SkipError> skip(std::span<const std::uint8_t> bytes,
                                           std::size_t max_depth);

}  // namespace tavro::codec::msgpack
