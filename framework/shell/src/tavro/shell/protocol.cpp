/*
 * Builds the page protocol's replies and the heads of asset replies. The typed success functions
 * encode their value, through `encoded` or as a literal byte, and end in `respond_encoded`, which
 * sets the success headers; the error functions all end in `error_form`. MessagePack states the
 * entry count of a map or array before its entries, so the functions that write maps by hand count
 * their optional entries first.
 */
#include "tavro/shell/protocol.hpp"

#include <algorithm>

#include "tavro/codec/json_value.hpp"
#include "tavro/text.hpp"

namespace tavro::shell {

namespace msgpack = codec::msgpack;

// The comparison is case-sensitive, so `name` must be lower-case like the stored names. The view
// points into this reply and is valid only while its headers stay unchanged.
std::optional<std::string_view> Reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

namespace protocol {

namespace {

// Encodes straight into the buffer that becomes the body.
template <class Fn>
Reply encoded(Fn&& write) {
  // The writer fills `body` by reference, so `write` must be done before the buffer is moved into
  // the reply.
  Bytes body;
  body.reserve(64);  // most bodies fit; spares the first few regrowths
  msgpack::Writer w(body);
  write(w);
  return respond_encoded(std::move(body));
}

void write_strings(msgpack::Writer& w, const std::vector<std::string>& values) {
  w.write_array_header(values.size());
  for (const auto& s : values) w.write_str(s);
}

// Writes neither key nor value when absent, so the caller must leave the entry out of its map
// header count too.
void put_optional(msgpack::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  w.write_str(key);
  w.write_str(*v);
}

// Without a `kind` the header is left out rather than sent empty.
Reply error_form(std::uint16_t status, std::optional<std::string_view> kind, Bytes body) {
  Reply r;
  r.status = status;
  r.headers.reserve(3);
  r.headers.emplace_back("content-type", text_type);
  r.headers.emplace_back("x-tavro-status", "error");
  if (kind) r.headers.emplace_back("x-tavro-error-kind", *kind);
  r.body = std::move(body);
  return r;
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace

// An empty value passes and comes back as an empty text, distinct from nothing. The result views
// the caller's bytes.
std::optional<std::string_view> header_text(std::string_view raw) {
  const bool readable = std::all_of(raw.begin(), raw.end(), text::is_field_value_ascii);
  if (!readable) return std::nullopt;
  return raw;
}

Reply respond_encoded(Bytes body) {
  Reply r;
  r.status = 200;
  r.headers.reserve(3);
  r.headers.emplace_back("content-type", msgpack_type);
  r.headers.emplace_back("cache-control", "no-store");
  r.headers.emplace_back("x-tavro-status", "ok");
  r.body = std::move(body);
  return r;
}

// An absent value and a stored JSON null both reach the page as nil, so it can't tell them apart.
Reply respond(const std::optional<nlohmann::json>& value) {
  if (!value) return respond_nil();
  return encoded([&](msgpack::Writer& w) { msgpack::write_json(w, *value); });
}

// An empty string is sent as an empty text; only an absent one becomes nil.
Reply respond_optional_string(const std::optional<std::string>& value) {
  if (!value) return respond_nil();
  return respond_string(*value);
}

Reply respond_strings(const std::vector<std::string>& values) {
  return encoded([&](msgpack::Writer& w) { write_strings(w, values); });
}

Reply respond_string(std::string_view value) {
  return encoded([&](msgpack::Writer& w) { w.write_str(value); });
}

Reply respond_int(std::int64_t value) {
  return encoded([&](msgpack::Writer& w) { w.write_int(value); });
}

// Kept apart from `respond_int` because values above the signed 64-bit maximum would turn negative
// there.
Reply respond_size(std::uint64_t value) {
  return encoded([&](msgpack::Writer& w) { w.write_uint(value); });
}

// In MessagePack a boolean is one byte, 0xc3 for true and 0xc2 for false, so no writer is needed.
Reply respond_bool(bool value) {
  return respond_encoded(Bytes{value ? std::uint8_t{0xc3} : std::uint8_t{0xc2}});
}

// 0xc0 is MessagePack's nil. The body is one byte long, not empty.
Reply respond_nil() {
  return respond_encoded(Bytes{0xc0});
}

Reply respond_abilities(const Abilities& a) {
  return encoded([&](msgpack::Writer& w) {
    // Two entries are always there, `loaded` and `abilities`. With masked names and a window the
    // count is 2 + 1 + 1 = 4. The conditions must match the ifs below, or the reader would take
    // the wrong number of entries.
    w.write_map_header(2 + (a.masked.empty() ? 0 : 1) + (a.window ? 1 : 0));
    w.write_str("loaded");
    w.write_bool(a.loaded);
    w.write_str("abilities");
    w.write_array_header(1);
    w.write_str(a.ability);
    if (!a.masked.empty()) {
      w.write_str("masked");
      write_strings(w, a.masked);
    }
    if (a.window) {
      w.write_str("window");
      // An allow-list that is present but empty still counts and is written as an empty array,
      // which differs from having no allow-list.
      w.write_map_header(a.window->only ? 2 : 1);
      if (a.window->only) {
        w.write_str("only");
        write_strings(w, *a.window->only);
      }
      w.write_str("deny");
      write_strings(w, a.window->deny);
    }
  });
}

Reply respond_update_status(const UpdateStatus& s) {
  return encoded([&](msgpack::Writer& w) {
    // Counts the optional texts present; the first term's type makes the sum a size. With only
    // `version` and `error` set it is 2, so the map header says 4. A new optional field must be
    // added both here and below.
    const std::size_t optionals = std::size_t{s.version.has_value()} + s.notes.has_value()
                                  + s.error.has_value() + s.restart.has_value();
    w.write_map_header(2 + optionals);
    w.write_str("available");
    w.write_bool(s.available);
    put_optional(w, "version", s.version);
    put_optional(w, "notes", s.notes);
    put_optional(w, "error", s.error);
    w.write_str("ready");
    w.write_bool(s.ready);
    put_optional(w, "restart", s.restart);
  });
}

Reply error_response(std::uint16_t status, std::string_view kind, std::string message) {
  // The text is dropped on return, once its bytes are in the body.
  return error_form(status, kind, bytes_of(message));
}

Reply error_response_str(std::uint16_t status, std::string_view kind, std::string_view message) {
  return error_form(status, kind, bytes_of(message));
}

Reply msgpack_err(std::string_view message) {
  return error_form(500, std::nullopt, bytes_of(message));
}

}  // namespace protocol

namespace assets {

// The body is left empty for the caller to fill.
Reply build_response(std::uint16_t status, const AssetReply& asset) {
  Reply r;
  r.status = status;
  r.headers.reserve(4);
  r.headers.emplace_back("content-type", asset.content_type);
  r.headers.emplace_back("cache-control", asset.cache_control);
  r.headers.emplace_back("accept-ranges", "bytes");
  if (asset.etag) r.headers.emplace_back("etag", *asset.etag);
  return r;
}

}  // namespace assets

}  // namespace tavro::shell
