/*
 * Turns MessagePack values from a Reader into JSON or a byte vector. The caller has already read
 * the value's head; these functions read whatever elements follow it. Containers are bracketed by
 * enter and leave, and a false return passes straight up through the recursion, with the output
 * possibly half filled.
 */
#include "tavro/shell/field_kinds.hpp"

#include <cmath>
#include <string>

namespace tavro::shell::wire {
namespace {
using codec::msgpack::detail::Kind;
constexpr std::string_view kJson = "any valid JSON value";
}  // namespace

bool read_json(Reader& r, const Head& h, nlohmann::json& out) {
  switch (h.kind) {
    case Kind::nil:
      out = nullptr;
      return true;
    case Kind::boolean:
      out = h.flag;
      return true;
    case Kind::uint:
      out = h.u;
      return true;
    case Kind::sint:
      out = h.i;
      return true;
    case Kind::f32:
    case Kind::f64:
      if (std::isfinite(h.f)) {
        out = h.f;
      } else {
        // JSON has no NaN or infinity, so both become null instead of failing the read.
        out = nullptr;
      }
      return true;
    case Kind::str:
      // A string whose head flag is unset is refused, as are map keys below.
      if (!h.flag) return r.type_error(h, kJson);
      out = std::string(h.bytes());
      return true;
    case Kind::array: {
      if (!r.enter()) return false;
      out = nlohmann::json::array();
      for (std::uint32_t i = 0; i < h.len; ++i) {
        Head e;
        nlohmann::json item;
        if (!r.next(e) || !read_json(r, e, item)) return false;
        out.push_back(std::move(item));
      }
      r.leave();
      return true;
    }
    case Kind::map: {
      if (!r.enter()) return false;
      out = nlohmann::json::object();
      for (std::uint32_t i = 0; i < h.len; ++i) {
        Head k;
        Head v;
        if (!r.next(k)) return false;
        if (k.kind != Kind::str || !k.flag) return r.type_error(k, kJson);
        nlohmann::json item;
        if (!r.next(v) || !read_json(r, v, item)) return false;
        // Assigning by key means a repeated key keeps its last value: a=1 followed by a=2 yields
        // a=2.
        out[std::string(k.bytes())] = std::move(item);
      }
      r.leave();
      return true;
    }
    case Kind::bin:
    case Kind::ext:
      return r.type_error(h, kJson);
  }
  return r.type_error(h, kJson);
}

bool read_bytes(Reader& r, const Head& h, std::vector<std::uint8_t>& out) {
  out.clear();
  if (h.kind == Kind::bin) {
    // The compact form needs no element reads, because the head already points at all the bytes.
    out.assign(h.data, h.data + h.len);
    return true;
  }
  if (h.kind != Kind::array) return r.type_error(h, "bytes");
  if (!r.enter()) return false;
  // The length is the sender's claim, so the up-front reservation stops at 1,048,576 bytes; a
  // longer array grows as its elements are actually read.
  out.reserve(std::min<std::uint32_t>(h.len, 1u << 20));
  for (std::uint32_t i = 0; i < h.len; ++i) {
    Head e;
    std::uint64_t bits = 0;
    // The 0 to 255 bounds make the narrowing cast below lossless.
    if (!r.next(e) || !r.integer(e, "bytes", 0, 255, bits)) return false;
    out.push_back(static_cast<std::uint8_t>(bits));
  }
  r.leave();
  return true;
}

}  // namespace tavro::shell::wire
