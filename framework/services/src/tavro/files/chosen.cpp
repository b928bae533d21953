#include "tavro/files/chosen.hpp"

#include <string>

#include "tavro/codec/format.hpp"

namespace tavro::files {
namespace {

using codec::msgpack::detail::Head;
using codec::msgpack::detail::Kind;
using codec::msgpack::detail::Reader;

// A text, or a byte string that is valid UTF-8.
bool as_text(const Head& h, std::string& out) {
  if (h.kind == Kind::str && h.flag) {
    out.assign(h.bytes());
    return true;
  }
  if (h.kind == Kind::bin && codec::check_utf8(h.data, h.len).ok) {
    out.assign(h.bytes());
    return true;
  }
  return false;
}

bool no_variant(Reader& r) {
  return r.fail(std::string(kNoVariant));
}

// The map form: an `id` text under the key "id" (text or byte string) or the position 0;
// other text and position keys are skipped with their values.
bool read_map_form(Reader& r, const Head& h, std::string& id) {
  if (!r.enter()) return false;
  bool seen = false;
  for (std::uint32_t e = 0; e < h.len; ++e) {
    Head k;
    Head v;
    if (!r.next(k)) return false;
    bool is_id = false;
    if (k.kind == Kind::str || k.kind == Kind::bin) {
      is_id = k.bytes() == "id";
    } else if (k.kind == Kind::uint) {
      is_id = k.u == 0;
    } else {
      return no_variant(r);
    }
    if (!r.next(v)) return false;
    if (!is_id) {
      if (!r.skip(v)) return false;
      continue;
    }
    if (seen || !as_text(v, id)) return no_variant(r);
    seen = true;
  }
  if (!seen) return no_variant(r);
  r.leave();
  return true;
}

// The compact form: exactly four elements, the first the id as text.
bool read_compact_form(Reader& r, const Head& h, std::string& id) {
  if (h.len != 4) return no_variant(r);
  if (!r.enter()) return false;
  Head first;
  if (!r.next(first) || !as_text(first, id)) return no_variant(r);
  for (int i = 0; i < 3; ++i) {
    Head rest;
    if (!r.next(rest) || !r.skip(rest)) return false;
  }
  r.leave();
  return true;
}

}  // namespace

namespace detail {

bool read_ref(Reader& r, const Head& h, std::string& id) {
  if (as_text(h, id)) return true;
  if (h.kind == Kind::map) return read_map_form(r, h, id);
  if (h.kind == Kind::array) return read_compact_form(r, h, id);
  return no_variant(r);
}

}  // namespace detail

std::expected<ChosenFile, codec::msgpack::DecodeError> FileRef::resolve(
    const Grants& grants) const {
  if (auto file = grants.granted(id)) return std::move(*file);
  return std::unexpected(codec::msgpack::DecodeError(std::string(kNotChosen)));
}

}  // namespace tavro::files
