/*
 * Encodes a window event as MessagePack, with its describe overload supplying the fields.
 */
#include "tavro/window/window_event.hpp"

#include "tavro/codec/msgpack.hpp"

namespace tavro::window {

Bytes encode_window_event(const WindowEvent& event) {
  return codec::msgpack::to_bytes(event);
}

}  // namespace tavro::window
