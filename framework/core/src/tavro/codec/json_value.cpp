/*
 * Converts nlohmann::json values to MessagePack and back by recursion. Writing dispatches on the
 * JSON type and puts a container's count ahead of its contents. Reading starts from a head already
 * taken with next: scalars and texts are complete in it, while arrays and maps carry just a count
 * and pull their elements from the same Reader. The first failure returns false all the way up,
 * leaving its message in that Reader.
 */
#include "tavro/codec/json_value.hpp"

#include <cmath>
#include <string>

namespace tavro::codec::msgpack {
namespace {
using detail::Head;
using detail::Kind;
using detail::Reader;
constexpr std::string_view kJson = "any valid JSON value";
}  // namespace

void write_json(Writer& w, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      w.write_nil();
      break;
    case T::boolean:
      w.write_bool(v.get<bool>());
      break;
    case T::number_unsigned:
      w.write_uint(v.get<std::uint64_t>());
      break;
    case T::number_integer:
      w.write_int(v.get<std::int64_t>());  // a non-negative one comes out unsigned
      break;
    case T::number_float:
      w.write_f64(v.get<double>());
      break;
    case T::string:
      w.write_str(v.get_ref<const std::string&>());
      break;
    // Byte strings can be written, but read_json refuses them, so such a value does not come back
    // through decode_json.
    case T::binary:
      w.write_bin(v.get_binary());
      break;
    case T::array:
      w.write_array_header(v.size());
      for (const auto& e : v) write_json(w, e);
      break;
    case T::object:
      // nlohmann::json keeps its keys in a std::map: ascending byte order already.
      w.write_map_header(v.size());
      for (const auto& [key, e] : v.items()) {
        w.write_str(key);
        write_json(w, e);
      }
      break;
  }
}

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
        out = nullptr;
      }
      return true;
    case Kind::str:
      if (!h.flag) return r.type_error(h, kJson);
      out = std::string(h.bytes());
      return true;
    case Kind::array: {
      // Each nested level takes one unit of the Reader's nesting budget, which also bounds this
      // recursion. A failure returns without leave, because reading ends there.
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
        // The key is copied because the head only points at its bytes. A repeated key overwrites
        // the earlier item, so the last one wins.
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

Bytes encode_json(const nlohmann::json& value) {
  Bytes out;
  Writer w(out);
  write_json(w, value);
  return out;
}

// Bytes after the first value are not looked at, and the failure message is lost with the Reader.
std::optional<nlohmann::json> decode_json(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  Head h;
  nlohmann::json out;
  if (!r.next(h) || !read_json(r, h, out)) return std::nullopt;
  return out;
}

}  // namespace tavro::codec::msgpack
