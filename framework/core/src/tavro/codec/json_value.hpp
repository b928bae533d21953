#pragma once

// JSON values (nlohmann::json) in MessagePack and back, for the services that keep or send
// dynamic values: the store and cache facades, the cache's entries, queue payloads.
//
// Writing: null as nil, booleans, integers in their smallest form, every other number as a
// float 64, texts, arrays, objects as maps with their keys in byte order.
// Reading: any value of the JSON data model; byte strings, extension values and maps whose keys
// are not texts are refused; a float that is not finite becomes null.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "tavro/codec/msgpack.hpp"
#include "tavro/error.hpp"

namespace tavro::codec::msgpack {

void write_json(Writer& w, const nlohmann::json& value);
bool read_json(detail::Reader& r, const detail::Head& h, nlohmann::json& out);

// The whole encoding of one value.
[[nodiscard]] Bytes encode_json(const nlohmann::json& value);
// The first value of the bytes, or none when they do not hold one of the JSON data model.
[[nodiscard]] std::optional<nlohmann::json> decode_json(std::span<const std::uint8_t> bytes);

}  // namespace tavro::codec::msgpack
