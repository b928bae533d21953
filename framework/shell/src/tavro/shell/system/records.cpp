/*
 * Decodes a whole body as one byte payload: first the head, then the bytes or integers which that
 * head announces.
 */
#include "tavro/shell/system/records.hpp"

namespace tavro::shell::system {

std::expected<Bytes, codec::msgpack::DecodeError> decode_bytes(std::span<const std::uint8_t> body) {
  codec::msgpack::detail::Reader r(body);
  codec::msgpack::detail::Head h;
  Bytes out;
  if (!r.next(h) || !shell::wire::read_bytes(r, h, out.data)) return std::unexpected(r.error());
  return out;
}

}  // namespace tavro::shell::system
