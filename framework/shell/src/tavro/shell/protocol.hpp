#pragma once

// The reply forms of the page protocol: what every answer to a request on the private scheme
// looks like, byte for byte.
//
// Success: 200, `content-type` "application/msgpack", `cache-control` "no-store",
// `x-tavro-status` "ok", a MessagePack body. Error: the given status, `content-type`
// "text/plain; charset=utf-8", `x-tavro-status` "error", `x-tavro-error-kind` the kind word,
// never a `cache-control`; the body is the message. msgpack_err is the error form without a
// kind, always 500. The page reads `x-tavro-status` first and decodes the body accordingly.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/codec/msgpack.hpp"
#include "tavro/error.hpp"

namespace tavro::shell {

// One reply: status, ordered headers (lower-case names), body.
struct Reply {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;

  // The value of the first header of that name, or nothing.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;

  friend bool operator==(const Reply&, const Reply&) = default;
};

namespace protocol {

inline constexpr std::string_view msgpack_type = "application/msgpack";
inline constexpr std::string_view text_type = "text/plain; charset=utf-8";

// A request header's value as protocol text: the value when every byte is a tab or visible
// ASCII (space included), else nothing.
[[nodiscard]] std::optional<std::string_view> header_text(std::string_view raw);

// The success form around an already-encoded MessagePack body (the event poll's batch, a
// command's result).
[[nodiscard]] Reply respond_encoded(Bytes body);

// The success form with the MessagePack encoding of a described value; an encoding failure
// still answers 200 "ok", with an empty body.
template <class T>
[[nodiscard]] Reply respond_value(const T& value) {
  Bytes body;
  if (!codec::msgpack::write(value, body)) body.clear();
  return respond_encoded(std::move(body));
}

// A JSON value (store and cache values) in MessagePack, nil when absent: null as nil, integers
// in their smallest form, other numbers as float 64, objects with their keys in byte order.
[[nodiscard]] Reply respond(const std::optional<nlohmann::json>& value);
[[nodiscard]] Reply respond_optional_string(const std::optional<std::string>& value);
[[nodiscard]] Reply respond_strings(const std::vector<std::string>& values);
[[nodiscard]] Reply respond_string(std::string_view value);
[[nodiscard]] Reply respond_int(std::int64_t value);
[[nodiscard]] Reply respond_size(std::uint64_t value);
[[nodiscard]] Reply respond_bool(bool value);
[[nodiscard]] Reply respond_nil();

// A list of chosen-file descriptors, each written as its map {id, path, name, kind}.
template <class ChosenFile>
[[nodiscard]] Reply respond_documents(const std::vector<ChosenFile>& files) {
  return respond_value(files);
}

// The window part of the abilities reply: the allow-list (none: no allow-list) and the
// deny-list.
struct WindowAbilities {
  std::optional<std::vector<std::string>> only;
  std::vector<std::string> deny;
};
struct Abilities {
  bool loaded = false;
  std::string ability;  // written as an array of exactly this one text
  std::vector<std::string> masked;
  std::optional<WindowAbilities> window;
};
// {loaded, abilities: [ability], masked (omitted when empty), window (omitted when none):
// {only (omitted when none), deny}}.
[[nodiscard]] Reply respond_abilities(const Abilities& abilities);

struct UpdateStatus {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> error;
  bool ready = false;
  std::optional<std::string> restart;
};
// {available, version?, notes?, error?, ready, restart?}: the absent optional texts left out.
[[nodiscard]] Reply respond_update_status(const UpdateStatus& status);

// The error form. `kind` is one of the fixed lower-case words ("forbidden", "denied",
// "bad-request", …); the message becomes the body unchanged.
[[nodiscard]] Reply error_response(std::uint16_t status, std::string_view kind,
                                   std::string message);
[[nodiscard]] Reply error_response_str(std::uint16_t status, std::string_view kind,
                                       std::string_view message);
// 500, the error form without `x-tavro-error-kind`.
[[nodiscard]] Reply msgpack_err(std::string_view message);

}  // namespace protocol

namespace assets {

// The head of an asset reply.
struct AssetReply {
  std::string content_type;
  std::string cache_control;
  std::optional<std::string> etag;  // already quoted
};
// The given status (200, or 206 for a range) with `content-type`, `cache-control`,
// `accept-ranges` "bytes" and `etag` when there is one; no `x-tavro-status`, no body.
[[nodiscard]] Reply build_response(std::uint16_t status, const AssetReply& asset);

}  // namespace assets

namespace facades {

// An error with a display text (an I/O or storage error) answered with protocol::msgpack_err.
template <class E>
[[nodiscard]] Reply error_text_reply(const E& error) {
  if constexpr (requires { error.display(); }) {
    return protocol::msgpack_err(std::string(error.display()));
  } else {
    return protocol::msgpack_err(std::string(error.message()));
  }
}

}  // namespace facades

}  // namespace tavro::shell
