#pragma once

// A text as the MessagePack value the page sends for it (the body of a call whose argument is
// one string).

#include <string_view>

#include "tavro/codec/msgpack.hpp"
#include "tavro/error.hpp"

namespace tavro::test {

inline Bytes msgpack_str(std::string_view s) {
  Bytes out;
  codec::msgpack::Writer(out).write_str(s);
  return out;
}

}  // namespace tavro::test
