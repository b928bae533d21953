#pragma once

// Decoding a command's positional argument array into a tuple of its argument kinds.
//
// Two attempts, as the interface's decoder has always made them. The first reads the bytes
// directly: integers keep their written form (a record key in a signed form is refused), a bin
// value where a list is expected reads as a list of byte integers, and an array longer than the
// tuple is refused with "array had incorrect length, expected N". Only when it fails are the
// bytes read as one dynamic value and the tuple decoded from that: integers by value, bin values
// refused in place of lists, too many elements refused. The second attempt's result is used when
// it succeeds; otherwise the first attempt's message is the one reported.

#include <cstdint>
#include <expected>
#include <span>
#include <tuple>
#include <utility>

#include "tavro/codec/msgpack.hpp"
#include "tavro/codec/value.hpp"

namespace tavro::codec::msgpack {
namespace detail {

template <class Tuple>
bool read_args(Reader& r, Tuple& out) {
  constexpr std::size_t n = std::tuple_size_v<Tuple>;
  Head h;
  if (!r.next(h)) return false;
  if (h.kind != Kind::array && h.kind != Kind::bin) return r.type_error(h, tuple_expectation(n));
  const bool nested = h.kind == Kind::array;
  if (nested && !r.enter()) return false;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      if (I >= h.len) return r.fail(invalid_length(h.len, tuple_expectation(n)));
      Head e;
      if (nested) {
        if (!r.next(e)) return false;
      } else {
        e = Head::byte(h.data[I]);
      }
      return read_value(r, e, std::get<I>(out));
    }() && ...);
  }
  (std::make_index_sequence<n>{});
  if (!ok) return false;
  if (nested) {
    // Bytes of a bin value beyond the tuple are not counted.
    if (h.len > n) return r.fail(length_mismatch(n));
    r.leave();
  }
  return true;
}

}  // namespace detail

template <class Tuple>
std::expected<Tuple, DecodeError> decode_args(std::span<const std::uint8_t> bytes) {
  static_assert(codec::detail::is_tuple<Tuple>::value, "arguments decode into a std::tuple");
  {
    detail::Reader r(bytes);
    Tuple args{};
    if (detail::read_args(r, args)) return args;
    DecodeError first = r.error();
    if (auto value = read_value(bytes)) {
      if (auto second = from_value<Tuple>(*value)) return std::move(*second);
    }
    return std::unexpected(std::move(first));
  }
}

}  // namespace tavro::codec::msgpack
