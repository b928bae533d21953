#pragma once

// Field kinds of the page protocol's request records that the codec has no built-in reading
// for, as field options of the codec's descriptions:
//
//   field<&StoreSet::value>("value", dynamic)      any JSON value (nlohmann::json)
//   field<&Selected::ids>("ids", dynamic_list)     an array of JSON values
//   field<&FileWrite::bytes>("bytes", bytes)       a byte string or an array of 0..255
//
// They read from the codec's streaming MessagePack reader.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "tavro/codec/json_value.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro::shell {

namespace wire {
using codec::msgpack::detail::Head;
using codec::msgpack::detail::Reader;

// Any value of the JSON data model (see codec/json_value.hpp).
using codec::msgpack::read_json;
// A byte string's bytes, or an array of integers from 0 to 255.
bool read_bytes(Reader& r, const Head& h, std::vector<std::uint8_t>& out);
}  // namespace wire

struct dynamic_t {
  static constexpr bool hooks_msgpack_read = true;
  template <class F, class R, class H>
  static bool msgpack_read(R& r, const H& h, nlohmann::json& value) {
    return wire::read_json(r, h, value);
  }
};
inline constexpr dynamic_t dynamic{};

struct dynamic_list_t {
  static constexpr bool hooks_msgpack_read = true;
  template <class F, class R, class H>
  static bool msgpack_read(R& r, const H& h, std::vector<nlohmann::json>& value) {
    if (h.kind != codec::msgpack::detail::Kind::array) return r.type_error(h, "a sequence");
    if (!r.enter()) return false;
    value.clear();
    for (std::uint32_t i = 0; i < h.len; ++i) {
      H e;
      if (!r.next(e)) return false;
      value.emplace_back();
      if (!wire::read_json(r, e, value.back())) return false;
    }
    r.leave();
    return true;
  }
};
inline constexpr dynamic_list_t dynamic_list{};

struct bytes_t {
  static constexpr bool hooks_msgpack_read = true;
  template <class F, class R, class H, class V>
  static bool msgpack_read(R& r, const H& h, V& value) {
    return wire::read_bytes(r, h, value.data);
  }
};
inline constexpr bytes_t bytes{};

}  // namespace tavro::shell
