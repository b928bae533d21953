/*
 * Reads a byte field from either of the two MessagePack shapes a page may send into one vector.
 */
#include "tavro/shell/field_kinds.hpp"

#include <algorithm>

namespace tavro::shell::wire {
namespace {
using codec::msgpack::detail::Kind;
}  // namespace

bool read_bytes(Reader& r, const Head& h, std::vector<std::uint8_t>& out) {
  out.clear();
  if (h.kind == Kind::bin) {
    out.assign(h.data, h.data + h.len);
    return true;
  }
  if (h.kind != Kind::array) return r.type_error(h, "bytes");
  if (!r.enter()) return false;
  // The length is only the sender's claim, so at most 1,048,576 bytes are reserved up front;
  // longer arrays grow as elements really arrive.
  out.reserve(std::min<std::uint32_t>(h.len, 1u << 20));
  for (std::uint32_t i = 0; i < h.len; ++i) {
    Head e;
    std::uint64_t bits = 0;
    if (!r.next(e) || !r.integer(e, "bytes", 0, 255, bits)) return false;
    out.push_back(static_cast<std::uint8_t>(bits));
  }
  r.leave();
  return true;
}

}  // namespace tavro::shell::wire
