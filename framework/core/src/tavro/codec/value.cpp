/*
 * Turns MessagePack bytes into a tree of Value nodes, writes such a tree back, and checks single
 * nodes against the plain type a caller wants. read_value takes the first head from a Reader and
 * hands it to detail::read_dynamic, which calls itself for the elements of arrays and maps;
 * write_dynamic walks the same tree in the other direction. The ValueReader methods never touch
 * the encoded bytes: they look at one node's kind, fill an out parameter, and on a mismatch store
 * a message through fail.
 */
#include "tavro/codec/value.hpp"

#include <fmt/format.h>

#include <bit>

#include "tavro/codec/format.hpp"

namespace tavro::codec::msgpack {

bool operator==(const Value& a, const Value& b) {
  // Kinds must match before values do, so the f32 1.5 and the f64 1.5 are unequal.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::nil:
      return true;
    case Value::Kind::boolean:
      return a.boolean == b.boolean;
    case Value::Kind::uint:
      return a.uint == b.uint;
    case Value::Kind::sint:
      return a.sint == b.sint;
    case Value::Kind::f32:
    case Value::Kind::f64:
      // Comparing bits also makes 0.0 and -0.0 unequal.
      return std::bit_cast<std::uint64_t>(a.f) == std::bit_cast<std::uint64_t>(b.f);
    case Value::Kind::str:
    case Value::Kind::bin:
      return a.bytes == b.bytes;
    case Value::Kind::ext:
      return a.ext_type == b.ext_type && a.bytes == b.bytes;
    case Value::Kind::array:
    case Value::Kind::map:
      // Order counts for maps too, because entries are compared as a flat list: {a:1, b:2} and
      // {b:2, a:1} are unequal.
      return a.items == b.items;
  }
  return false;
}

std::expected<Value, DecodeError> read_value(std::span<const std::uint8_t> bytes) {
  detail::Reader r(bytes);
  detail::Head h;
  Value v;
  // The head is read first because read_dynamic expects one already taken from the reader. Both
  // failures leave their reason in r, so one return covers them.
  if (!r.next(h) || !detail::read_dynamic(r, h, v)) return std::unexpected(r.error());
  return v;
}

void write_dynamic(Writer& w, const Value& v) {
  using K = Value::Kind;
  auto span = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  switch (v.kind) {
    case K::nil:
      w.write_nil();
      break;
    case K::boolean:
      w.write_bool(v.boolean);
      break;
    case K::uint:
      w.write_uint(v.uint);
      break;
    case K::sint:
      w.write_int(v.sint);
      break;
    case K::f32:
      // The double holds a value widened from 32 bits when it came from read_dynamic, so narrowing
      // it here loses nothing.
      w.write_f32(static_cast<float>(v.f));
      break;
    case K::f64:
      w.write_f64(v.f);
      break;
    case K::str:
      w.write_str(v.bytes);
      break;
    case K::bin:
      w.write_bin(span(v.bytes));
      break;
    case K::ext:
      w.write_ext(v.ext_type, span(v.bytes));
      break;
    case K::array:
      w.write_array_header(v.items.size());
      for (const Value& e : v.items) write_dynamic(w, e);
      break;
    case K::map:
      // The header counts entries while items holds keys and values separately: four items
      // announce two entries. The number of items must be even, or the elements written below
      // would not match the header.
      w.write_map_header(v.items.size() / 2);
      for (const Value& e : v.items) write_dynamic(w, e);
      break;
  }
}

namespace detail {

// Fills out from a head the caller has already read, taking further heads from r only for the
// children of arrays and maps. It expects a fresh Value, since it sets only the fields its kind
// uses and appends to items.
bool read_dynamic(Reader& r, const Head& h, Value& out) {
  out.kind = h.kind;
  switch (h.kind) {
    case Kind::nil:
      return true;
    case Kind::boolean:
      out.boolean = h.flag;
      return true;
    case Kind::uint:
      out.uint = h.u;
      return true;
    case Kind::sint:
      // A non-negative integer that arrived in a signed form is refiled as uint, so a 5 from
      // either form compares equal and ValueReader::integer can check it against the upper bound.
      if (h.i >= 0) {
        out.kind = Kind::uint;
        out.uint = static_cast<std::uint64_t>(h.i);
      } else {
        out.sint = h.i;
      }
      return true;
    case Kind::f32:
    case Kind::f64:
      out.f = h.f;
      return true;
    case Kind::str:
      if (!h.flag) out.kind = Kind::bin;
      out.bytes.assign(h.bytes());
      return true;
    case Kind::bin:
      out.bytes.assign(h.bytes());
      return true;
    case Kind::ext:
      return r.ext(h, out.ext_type, out.bytes);
    case Kind::array:
    case Kind::map: {
      // Each container level takes one step of the nesting budget, which bounds this recursion.
      // The step is given back only on success; a failure is passed up through every level and
      // ends the read.
      if (!r.enter()) return false;
      // A map of 3 entries reads 6 values. The length is widened before doubling so that the
      // product is computed as a size_t.
      const std::size_t count = h.kind == Kind::map ? 2 * std::size_t{h.len} : h.len;
      // The length comes from the input and does not prove that the elements follow, so the
      // reservation is capped. Beyond the cap the vector grows only as elements are really read.
      out.items.reserve(std::min<std::size_t>(count, reserve_cap<Value>));
      for (std::size_t i = 0; i < count; ++i) {
        Head e;
        if (!r.next(e)) return false;
        // The element is built in place. The reference from back() stays good during the recursive
        // call, which adds only to that element's own items.
        out.items.emplace_back();
        if (!read_dynamic(r, e, out.items.back())) return false;
      }
      r.leave();
      return true;
    }
  }
  return false;
}

std::string describe_value(const Value& v) {
  switch (v.kind) {
    case Kind::nil:
      return "unit value";
    case Kind::boolean:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::uint:
      return fmt::format("integer `{}`", v.uint);
    case Kind::sint:
      return fmt::format("integer `{}`", v.sint);
    case Kind::f32:
    case Kind::f64:
      return fmt::format("floating point `{}`", plain_decimal(v.f));
    case Kind::str:
      return "string " + codec::quoted(v.bytes);
    case Kind::bin:
      return "byte array";
    case Kind::array:
      return "sequence";
    case Kind::map:
      return "map";
    case Kind::ext:
      return "newtype struct";
  }
  return {};
}

bool ValueReader::type_error(const Value& v, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_value(v), expected));
}

bool ValueReader::boolean(const Value& v, bool& out) {
  if (v.kind != Kind::boolean) return type_error(v, "a boolean");
  out = v.boolean;
  return true;
}

// Checks v against the range [min, max] and returns it as 64 raw bits for the caller to narrow.
// With the range of a signed 8-bit type, 200 fails against max 127, while -5 passes and comes back
// as 2^64 - 5, which narrows to -5 again.
bool ValueReader::integer(const Value& v, std::string_view name, std::int64_t min,
                          std::uint64_t max, std::uint64_t& bits) {
  if (v.kind == Kind::uint) {
    if (v.uint > max) {
      return fail(fmt::format("invalid value: integer `{}`, expected {}", v.uint, name));
    }
    bits = v.uint;
    return true;
  }
  if (v.kind == Kind::sint) {
    // Only the lower bound is checked, because read_dynamic uses sint for negative numbers alone.
    // A Value built by hand must keep to that.
    if (v.sint < min) {
      return fail(fmt::format("invalid value: integer `{}`, expected {}", v.sint, name));
    }
    bits = static_cast<std::uint64_t>(v.sint);
    return true;
  }
  return type_error(v, name);
}

// Integers are accepted as well. Those beyond 2^53 in magnitude may be rounded to the nearest
// double.
bool ValueReader::f64(const Value& v, double& out) {
  switch (v.kind) {
    case Kind::uint:
      out = static_cast<double>(v.uint);
      return true;
    case Kind::sint:
      out = static_cast<double>(v.sint);
      return true;
    case Kind::f32:
    case Kind::f64:
      out = v.f;
      return true;
    default:
      return type_error(v, "f64");
  }
}

bool ValueReader::text(const Value& v, std::string& out) {
  if (v.kind == Kind::str) {
    out = v.bytes;
    return true;
  }
  if (v.kind == Kind::bin) {
    // A bin value passes as text only when its bytes are valid UTF-8, so out never receives
    // malformed text from this branch.
    if (!check_utf8(v.bytes).ok) return fail("invalid value: byte array, expected a string");
    out = v.bytes;
    return true;
  }
  return type_error(v, "a string");
}

// Accepts a variant by name or by position. With three names, the integers 0 to 2 are valid and 3
// is an error; a negative integer is a sint and ends in the type error.
bool ValueReader::enumeration(const Value& v, std::span<const std::string_view> names,
                              std::size_t& index) {
  if (v.kind == Kind::str || v.kind == Kind::bin) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == v.bytes) {
        index = i;
        return true;
      }
    }
    return fail(unknown_variant(v.bytes, names));
  }
  if (v.kind == Kind::uint) {
    if (v.uint >= names.size()) {
      return fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}",
                              v.uint, names.size()));
    }
    index = static_cast<std::size_t>(v.uint);
    return true;
  }
  return type_error(v, "variant identifier");
}

// Returns 0 when name was set, 1 when index was set and -1 after storing an error. The index is
// not range-checked here; record_from_dynamic does that. The name is a view into v.bytes, so it
// must not outlive v.
int ValueReader::key(const Value& v, std::string_view& name, std::uint64_t& index) {
  if (v.kind == Kind::str || v.kind == Kind::bin) {
    name = v.bytes;
    return 0;
  }
  if (v.kind == Kind::uint) {
    index = v.uint;
    return 1;
  }
  type_error(v, "field identifier");
  return -1;
}

}  // namespace detail
}  // namespace tavro::codec::msgpack
