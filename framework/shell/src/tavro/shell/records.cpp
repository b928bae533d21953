/*
 * Decodes the request bodies that need more than the generic `decode`, and writes reply fields
 * shared by several routes. The field writers emit a key and its value into a map the caller has
 * already opened, so the caller's header must count one entry per call, also when the value is
 * nil.
 */
#include "tavro/shell/records.hpp"

#include "tavro/codec/args.hpp"

namespace tavro::shell {

namespace {
using codec::msgpack::detail::Head;
using codec::msgpack::detail::Kind;
using codec::msgpack::detail::Reader;
}  // namespace

// Without `by`, a decrement gives -1. The negation is done on unsigned values because negating the
// smallest signed value directly would overflow, which is undefined; 5 becomes 2^64 - 5, which
// converts back to -5.
std::int64_t CacheIncr::amount(bool decrement) const {
  const std::int64_t n = by.value_or(1);
  if (!decrement) return n;
  // Negated with wrapping: the smallest value is its own negation.
  return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(n));
}

std::expected<Set, DecodeError> decode_set(std::span<const std::uint8_t> body) {
  Reader r(body);
  Head h;
  Set out;
  if (!r.next(h)) return std::unexpected(r.error());
  // Checked before the record is read, since the record reader would also accept an array in field
  // order.
  if (h.kind != Kind::map) {
    r.type_error(h, codec::msgpack::detail::struct_expectation("Set"));
    return std::unexpected(r.error());
  }
  if (!r.read(h, out)) return std::unexpected(r.error());
  return out;
}

std::expected<std::optional<Start>, DecodeError> decode_start(std::span<const std::uint8_t> body) {
  // No bytes at all would be a decoding error, so the empty body is answered before the codec sees
  // it.
  if (body.empty()) return std::optional<Start>{};
  return codec::msgpack::read<std::optional<Start>>(body);
}

std::expected<WindowSize, DecodeError> decode_window_size(std::span<const std::uint8_t> body) {
  return codec::msgpack::decode_args<WindowSize>(body);
}

void write_window_scope(codec::msgpack::Writer& w, const std::optional<security::WindowScope>& s) {
  w.write_str("window");
  if (!s) {
    w.write_nil();
    return;
  }
  auto names = [&](const std::vector<std::string>& list) {
    w.write_array_header(list.size());
    for (const auto& n : list) w.write_str(n);
  };
  w.write_map_header(s->only ? 2 : 1);
  if (s->only) {
    w.write_str("only");
    names(*s->only);
  }
  w.write_str("deny");
  names(s->deny);
}

void write_optional_text(codec::msgpack::Writer& w, std::string_view name,
                         const std::optional<std::string>& value) {
  w.write_str(name);
  if (value) {
    w.write_str(*value);
  } else {
    w.write_nil();
  }
}

void write_bool(codec::msgpack::Writer& w, std::string_view name, bool value) {
  w.write_str(name);
  w.write_bool(value);
}

}  // namespace tavro::shell
