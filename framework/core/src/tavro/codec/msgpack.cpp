/*
 * Writes MessagePack extension values and decodes MessagePack from a byte span. Decoding is driven
 * by heads: next takes a marker with its scalar, length or text bytes, and the typed methods then
 * turn that head into a C++ value or a serde-style message. Array and map elements, and an
 * extension's type and payload, stay unread after next, so the caller must consume them before
 * asking for the following value. The Reader shares one position, one nesting budget and one
 * message across these calls, and reading must stop at the first false.
 */
#include "tavro/codec/msgpack.hpp"

#include <fmt/format.h>

#include "tavro/codec/format.hpp"

namespace tavro::codec::msgpack {

// Payloads of 1, 2, 4, 8 or 16 bytes have a marker that implies the length; other sizes, zero
// included, state it in the smallest field that fits. So 3 bytes start with 0xc7 and length 3, and
// 300 bytes with 0xc8 and a 16-bit length. The type byte follows the length and is not counted in
// it.
void Writer::write_ext(std::int8_t type, std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  switch (n) {
    case 1:
      out_.push_back(0xd4);
      break;
    case 2:
      out_.push_back(0xd5);
      break;
    case 4:
      out_.push_back(0xd6);
      break;
    case 8:
      out_.push_back(0xd7);
      break;
    case 16:
      out_.push_back(0xd8);
      break;
    default:
      if (n < 256) {
        put(0xc7, static_cast<std::uint8_t>(n));
      } else if (n < 65536) {
        put(0xc8, static_cast<std::uint16_t>(n));
      } else {
        put(0xc9, static_cast<std::uint32_t>(n));
      }
  }
  out_.push_back(static_cast<std::uint8_t>(type));
  append(data.data(), n);
}

namespace detail {

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}
std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string struct_expectation(std::string_view name) {
  return fmt::format("struct {}", name);
}
std::string struct_length_expectation(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} elements", name, fields);
}
std::string length_mismatch(std::size_t n) {
  return fmt::format("array had incorrect length, expected {}", n);
}

std::string tuple_expectation(std::size_t n) {
  return fmt::format("a tuple of size {}", n);
}

// Names the value found, for the "invalid type" messages. Texts are quoted in full, so type_error
// deals with invalid UTF-8 before it calls this.
std::string describe_head(const Head& h) {
  switch (h.kind) {
    case Kind::nil:
      return "unit value";
    case Kind::boolean:
      return h.flag ? "boolean `true`" : "boolean `false`";
    case Kind::uint:
      return fmt::format("integer `{}`", h.u);
    case Kind::sint:
      return fmt::format("integer `{}`", h.i);
    case Kind::f32:
    case Kind::f64:
      return fmt::format("floating point `{}`", plain_decimal(h.f));
    case Kind::str:
      return "string " + codec::quoted(h.bytes());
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

// Returns false so that callers can fail and return in one statement. A second call would replace
// the first message, so a caller that receives false passes it on as it is.
bool Reader::fail(std::string message) {
  message_ = std::move(message);
  return false;
}

// Reads a big-endian unsigned integer; signed callers cast the result. The copy through memcpy
// allows any alignment, and the unconditional byte swap presumes a little-endian host. On failure
// the position does not move.
template <class U>
bool Reader::be(U& out) {
  if (static_cast<std::size_t>(end_ - p_) < sizeof(U)) {
    return fail("IO error while reading data: failed to fill whole buffer");
  }
  std::memcpy(&out, p_, sizeof(U));
  if constexpr (sizeof(U) > 1) out = std::byteswap(out);
  p_ += sizeof(U);
  return true;
}

// Hands out a pointer into the input instead of a copy, so the input must outlive any head that
// holds it. Comparing n with the bytes left, rather than advancing first, keeps a huge length from
// forming a pointer past the end.
bool Reader::payload(std::size_t n, const std::uint8_t*& out) {
  if (static_cast<std::size_t>(end_ - p_) < n) {
    return fail("IO error while reading data: unexpected end of file");
  }
  out = p_;
  p_ += n;
  return true;
}

bool Reader::next(Head& h) {
  if (p_ == end_) return fail("IO error while reading marker: failed to fill whole buffer");
  const std::uint8_t m = *p_++;
  // The reset matters because flag has two uses: the value of a boolean, and for a text whether
  // its bytes are valid UTF-8. A stale one would be misread.
  h = Head{};
  auto sized = [&](Kind kind, std::uint32_t len) {
    h.kind = kind;
    h.len = len;
    if (kind == Kind::str || kind == Kind::bin) {
      if (!payload(len, h.data)) return false;
      // Invalid UTF-8 does not fail here; it is only noted, so that the method that wants the text
      // can decide. While skipping, flag stays false whatever the bytes are.
      if (kind == Kind::str && !skipping_) h.flag = check_utf8(h.data, len).ok;
    }
    return true;
  };
  auto len8 = [&](Kind kind) {
    std::uint8_t n = 0;
    return be(n) && sized(kind, n);
  };
  auto len16 = [&](Kind kind) {
    std::uint16_t n = 0;
    return be(n) && sized(kind, n);
  };
  auto len32 = [&](Kind kind) {
    std::uint32_t n = 0;
    return be(n) && sized(kind, n);
  };
  // The range tests depend on their order: once the small positive and negative integers are gone,
  // each upper bound needs no lower one. For example 0x05 is 5, 0xff is -1, 0x92 is an array of 2
  // and 0xa3 a text of 3 bytes.
  if (m <= 0x7f) {
    h.kind = Kind::uint;
    h.u = m;
    return true;
  }
  if (m >= 0xe0) {
    h.kind = Kind::sint;
    h.i = static_cast<std::int8_t>(m);
    return true;
  }
  if (m <= 0x8f) return sized(Kind::map, m & 0x0f);
  if (m <= 0x9f) return sized(Kind::array, m & 0x0f);
  if (m <= 0xbf) return sized(Kind::str, m & 0x1f);
  switch (m) {
    case 0xc0:
      h.kind = Kind::nil;
      return true;
    case 0xc1:
      return fail("wrong msgpack marker Reserved");
    case 0xc2:
    case 0xc3:
      h.kind = Kind::boolean;
      h.flag = m == 0xc3;
      return true;
    case 0xc4:
      return len8(Kind::bin);
    case 0xc5:
      return len16(Kind::bin);
    case 0xc6:
      return len32(Kind::bin);
    case 0xc7:
      // The length counts the payload without the type byte. Neither is read here; ext or
      // skip_value takes both.
      return len8(Kind::ext);
    case 0xc8:
      return len16(Kind::ext);
    case 0xc9:
      return len32(Kind::ext);
    case 0xca: {
      std::uint32_t bits = 0;
      if (!be(bits)) return false;
      h.kind = Kind::f32;
      h.f = std::bit_cast<float>(bits);
      return true;
    }
    case 0xcb: {
      std::uint64_t bits = 0;
      if (!be(bits)) return false;
      h.kind = Kind::f64;
      h.f = std::bit_cast<double>(bits);
      return true;
    }
    case 0xcc: {
      std::uint8_t v = 0;
      if (!be(v)) return false;
      h.kind = Kind::uint;
      h.u = v;
      return true;
    }
    case 0xcd: {
      std::uint16_t v = 0;
      if (!be(v)) return false;
      h.kind = Kind::uint;
      h.u = v;
      return true;
    }
    case 0xce: {
      std::uint32_t v = 0;
      if (!be(v)) return false;
      h.kind = Kind::uint;
      h.u = v;
      return true;
    }
    case 0xcf: {
      std::uint64_t v = 0;
      if (!be(v)) return false;
      h.kind = Kind::uint;
      h.u = v;
      return true;
    }
    // Signed values are cast to the signed type of their own width before widening, which extends
    // the sign: 0xd0 0xfe gives -2. A non-negative number in this form stays a sint, so users of
    // h.i can't assume it is below zero.
    case 0xd0: {
      std::uint8_t v = 0;
      if (!be(v)) return false;
      h.kind = Kind::sint;
      h.i = static_cast<std::int8_t>(v);
      return true;
    }
    case 0xd1: {
      std::uint16_t v = 0;
      if (!be(v)) return false;
      h.kind = Kind::sint;
      h.i = static_cast<std::int16_t>(v);
      return true;
    }
    case 0xd2: {
      std::uint32_t v = 0;
      if (!be(v)) return false;
      h.kind = Kind::sint;
      h.i = static_cast<std::int32_t>(v);
      return true;
    }
    case 0xd3: {
      std::uint64_t v = 0;
      if (!be(v)) return false;
      h.kind = Kind::sint;
      h.i = static_cast<std::int64_t>(v);
      return true;
    }
    case 0xd4:
      return sized(Kind::ext, 1);
    case 0xd5:
      return sized(Kind::ext, 2);
    case 0xd6:
      return sized(Kind::ext, 4);
    case 0xd7:
      return sized(Kind::ext, 8);
    case 0xd8:
      return sized(Kind::ext, 16);
    case 0xd9:
      return len8(Kind::str);
    case 0xda:
      return len16(Kind::str);
    case 0xdb:
      return len32(Kind::str);
    case 0xdc:
      return len16(Kind::array);
    case 0xdd:
      return len32(Kind::array);
    case 0xde:
      return len16(Kind::map);
    case 0xdf:
      return len32(Kind::map);
    // Each marker from 0xc0 to 0xdf has its own case above, so this only completes the switch.
    default:
      return fail("wrong msgpack marker Reserved");
  }
}

// The level that brings the budget to zero is refused, so a budget of N allows N - 1 open levels.
// Each success needs a matching leave. After a failure the counter rests at zero and a further
// call would pass, so reading must end.
bool Reader::enter() {
  if (--depth_left_ == 0) {
    too_deep_ = true;
    return fail("depth limit exceeded");
  }
  return true;
}

// Must directly follow the next that produced h, while the position is still at the type byte. An
// extension takes a nesting level for the time it is read, and its payload is copied out.
bool Reader::ext(const Head& h, std::int8_t& type, std::string& data) {
  if (!enter()) return false;
  std::uint8_t tag = 0;
  const std::uint8_t* bytes = nullptr;
  if (!be(tag) || !payload(h.len, bytes)) return false;
  type = static_cast<std::int8_t>(tag);
  data.assign(reinterpret_cast<const char*>(bytes), h.len);
  leave();
  return true;
}

bool Reader::skip_value(const Head& first, std::optional<std::size_t> max_depth) {
  // Per open non-empty array or map, the elements it still holds (a map two per entry).
  // Iterative, so that the nesting budget alone bounds the work, not the stack; the counts of
  // the first 64 levels live on the stack frame, deeper ones on the heap.
  std::array<std::uint64_t, 64> near{};
  std::vector<std::uint64_t> far;
  std::size_t open = 0;
  auto top = [&]() -> std::uint64_t& {
    return open <= near.size() ? near[open - 1] : far[open - 1 - near.size()];
  };
  // Accounts for one head: scalars and texts were already consumed by next, an extension is read
  // past at once, and a non-empty container becomes the new top level.
  auto begin = [&](const Head& h) {
    std::uint64_t elements = 0;
    switch (h.kind) {
      case Kind::array:
        elements = h.len;
        break;
      case Kind::map:
        elements = 2ull * h.len;
        break;
      case Kind::ext: {
        // The type byte and the payload, read past without a copy.
        std::uint8_t type = 0;
        const std::uint8_t* bytes = nullptr;
        if (!enter() || !be(type) || !payload(h.len, bytes)) return false;
        leave();
        return true;
      }
      default:
        return true;
    }
    // The caller's limit counts non-empty containers only. With a limit of 2, [[1]] passes and
    // [[[1]]] fails, while [[[]]] still passes. The Reader's own budget applies as well.
    if (elements > 0 && max_depth) {
      if (open >= *max_depth) {
        too_deep_ = true;
        return fail("depth limit exceeded");
      }
      // An element takes at least one byte, so a count larger than the bytes left can't be
      // satisfied and is refused without walking the elements.
      if (elements > static_cast<std::uint64_t>(end_ - p_)) {
        return fail("IO error while reading marker: failed to fill whole buffer");
      }
    }
    if (!enter()) return false;
    // An empty container has to fit the budget too, but gives its level back at once since nothing
    // would later close it.
    if (elements == 0) {
      leave();
    } else if (open++ < near.size()) {
      near[open - 1] = elements;
    } else {
      far.push_back(elements);
    }
    return true;
  };
  // The elements' heads are dropped unread, so their texts are not checked for UTF-8.
  struct Skipping {
    bool& flag;
    bool was = flag;
    ~Skipping() { flag = was; }
  } skipping{skipping_};
  skipping_ = true;
  if (!begin(first)) return false;
  while (open > 0) {
    if (top() == 0) {
      // The comparison uses the count before the decrement: level 65 and deeper keep their counts
      // in far, so exactly those pop it.
      if (open-- > near.size()) far.pop_back();
      leave();
      continue;
    }
    // The element is counted off before begin runs, because begin may open a level and top would
    // then refer to that one.
    --top();
    Head h;
    if (!next(h) || !begin(h)) return false;
  }
  return true;
}

// With one unit of budget left, entering a container would fail, so the depth message takes
// precedence over the type mismatch. A text with invalid UTF-8 is reported as such, even where a
// text was expected.
bool Reader::type_error(const Head& h, std::string_view expected) {
  if ((h.kind == Kind::array || h.kind == Kind::map || h.kind == Kind::ext) && depth_left_ == 1) {
    return fail("depth limit exceeded");
  }
  if (h.kind == Kind::str && !h.flag) {
    return fail("string found to be invalid utf8: " + utf8_error_text(check_utf8(h.data, h.len)));
  }
  return fail(fmt::format("invalid type: {}, expected {}", describe_head(h), expected));
}

bool Reader::boolean(const Head& h, bool& out) {
  if (h.kind != Kind::boolean) return type_error(h, "a boolean");
  out = h.flag;
  return true;
}

// Accepts either wire form as long as the value fits between min and max, and returns it as 64
// bits for the caller to narrow; -1 comes back with all bits set. For a maximum of 255, 300 is
// refused.
bool Reader::integer(const Head& h, std::string_view name, std::int64_t min, std::uint64_t max,
                     std::uint64_t& bits) {
  if (h.kind == Kind::uint) {
    if (h.u > max) return fail(fmt::format("invalid value: integer `{}`, expected {}", h.u, name));
    bits = h.u;
    return true;
  }
  if (h.kind == Kind::sint) {
    // The sign test comes before the cast, since a negative number cast to unsigned would look
    // larger than max.
    if (h.i < min || (h.i > 0 && static_cast<std::uint64_t>(h.i) > max)) {
      return fail(fmt::format("invalid value: integer `{}`, expected {}", h.i, name));
    }
    bits = static_cast<std::uint64_t>(h.i);
    return true;
  }
  return type_error(h, name);
}

// Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
bool Reader::f64(const Head& h, double& out) {
  switch (h.kind) {
    case Kind::uint:
      out = static_cast<double>(h.u);
      return true;
    case Kind::sint:
      out = static_cast<double>(h.i);
      return true;
    case Kind::f32:
    case Kind::f64:
      out = h.f;
      return true;
    default:
      return type_error(h, "f64");
  }
}

bool Reader::text(const Head& h, std::string& out) {
  if (h.kind == Kind::str) {
    if (!h.flag) return type_error(h, "a string");
    out.assign(h.bytes());
    return true;
  }
  if (h.kind == Kind::bin) {
    // next checks UTF-8 for texts only, so a byte string has to be checked here.
    if (!check_utf8(h.data, h.len).ok) return fail("invalid value: byte array, expected a string");
    out.assign(h.bytes());
    return true;
  }
  return type_error(h, "a string");
}

// Accepts the variant's name, as text or byte string, or its position in names. Names are compared
// byte by byte, so invalid UTF-8 simply matches nothing and ends as an unknown variant. A sint is
// refused even when it is not negative.
bool Reader::enumeration(const Head& h, std::span<const std::string_view> names,
                         std::size_t& index) {
  if (h.kind == Kind::str || h.kind == Kind::bin) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == h.bytes()) {
        index = i;
        return true;
      }
    }
    return fail(unknown_variant(h.bytes(), names));
  }
  if (h.kind == Kind::uint) {
    if (h.u >= names.size()) {
      return fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}",
                              h.u, names.size()));
    }
    index = static_cast<std::size_t>(h.u);
    return true;
  }
  return type_error(h, "variant identifier");
}

// Returns 0 with name set, 1 with index set, or -1 after recording a failure; the output not named
// is left untouched. The name is a view, not a copy, and its UTF-8 is not checked here.
int Reader::key(const Head& h, std::string_view& name, std::uint64_t& index) {
  if (h.kind == Kind::str || h.kind == Kind::bin) {
    name = h.bytes();
    return 0;
  }
  if (h.kind == Kind::uint) {
    index = h.u;
    return 1;
  }
  type_error(h, "field identifier");
  return -1;
}

}  // namespace detail

// Measures the first value without building it; what follows that value is not examined, and
// invalid UTF-8 inside texts does not fail it.
std::expected<std::size_t, DecodeError> skip(std::span<const std::uint8_t> bytes) {
  detail::Reader r(bytes);
  detail::Head h;
  if (!r.next(h) || !r.skip(h)) return std::unexpected(r.error());
  return r.consumed(bytes);
}

std::expected<std::size_t, SkipError> skip(std::span<const std::uint8_t> bytes,
                                           std::size_t max_depth) {
  detail::Reader r(bytes);
  detail::Head h;
  if (!r.next(h) || !r.skip(h, max_depth)) {
    // Only a failure that set the depth flag counts as too_deep; truncated input and reserved
    // markers come out as malformed.
    return std::unexpected(r.too_deep() ? SkipError::too_deep : SkipError::malformed);
  }
  return r.consumed(bytes);
}

}  // namespace tavro::codec::msgpack
