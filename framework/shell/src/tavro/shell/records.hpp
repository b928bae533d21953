#pragma once

// The request records of the page protocol: the bodies of the store, cache, queue, storage,
// assistant, page-error and window facades and of the microphone-start, menu-set and
// completion routes, each described once for the codec; the decoding entry points the routes
// use; and the field encodings several replies share.
//
// Every record decodes from a map keyed by field name (or by the field's position as an
// unsigned integer; unknown keys are skipped) or from an array in field order, with the
// codec's messages ("missing field `key`", "invalid length 0, expected struct QueuePush with 2
// elements", ...).

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tavro/codec/describe.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/diagnostics/page_error.hpp"
#include "tavro/files/chosen.hpp"
#include "tavro/menu/item_state.hpp"
#include "tavro/policy.hpp"
#include "tavro/shell/field_kinds.hpp"

namespace tavro::shell {

using codec::msgpack::DecodeError;

// "/__store/set": stores `value` (null included) under `key`.
struct StoreSet {
  std::string key;
  nlohmann::json value;
};
constexpr auto describe(codec::type_t<StoreSet>) {
  using namespace codec;
  return record<StoreSet>("StoreSet", field<&StoreSet::key>("key"),
                          field<&StoreSet::value>("value", dynamic));
}

// "/__queue/push": a job by its registered name with its payload.
struct QueuePush {
  std::string job;
  nlohmann::json payload;
};
constexpr auto describe(codec::type_t<QueuePush>) {
  using namespace codec;
  return record<QueuePush>("QueuePush", field<&QueuePush::job>("job"),
                           field<&QueuePush::payload>("payload", dynamic, defaulted));
}

// "/__cache/put" and "/__cache/add"; no `ttl` (seconds) means the entry does not expire.
struct CachePut {
  std::string key;
  nlohmann::json value;
  std::optional<std::uint64_t> ttl;
};
constexpr auto describe(codec::type_t<CachePut>) {
  using namespace codec;
  return record<CachePut>("CachePut", field<&CachePut::key>("key"),
                          field<&CachePut::value>("value", dynamic), field<&CachePut::ttl>("ttl"));
}

// "/__cache/increment" and "/__cache/decrement"; no `by` means 1.
struct CacheIncr {
  std::string key;
  std::optional<std::int64_t> by;

  // The amount the route adds: `by` (or 1), negated on the decrement route.
  [[nodiscard]] std::int64_t amount(bool decrement) const;
};
constexpr auto describe(codec::type_t<CacheIncr>) {
  using namespace codec;
  return record<CacheIncr>("CacheIncr", field<&CacheIncr::key>("key"),
                           field<&CacheIncr::by>("by", defaulted));
}

// "/__storage/put": `contents` at `path` under the storage root.
struct StoragePut {
  std::string path;
  std::string contents;
};
constexpr auto describe(codec::type_t<StoragePut>) {
  using namespace codec;
  return record<StoragePut>("StoragePut", field<&StoragePut::path>("path"),
                            field<&StoragePut::contents>("contents"));
}

// "/__mic/start": no `max_seconds` leaves the recorder's own limit.
struct Start {
  std::optional<std::uint32_t> max_seconds;
};
constexpr auto describe(codec::type_t<Start>) {
  using namespace codec;
  return record<Start>("Start", field<&Start::max_seconds>("max_seconds", defaulted));
}

// "/__menu/set": the item `id` and the state fields to change. Read from a map only.
struct Set {
  std::string id;
  std::optional<bool> enabled;
  std::optional<bool> checked;
  std::optional<std::string> label;

  [[nodiscard]] menu::MenuItemState state() const { return {enabled, checked, label}; }
};
constexpr auto describe(codec::type_t<Set>) {
  using namespace codec;
  return record<Set>("Set", field<&Set::id>("id"), field<&Set::enabled>("enabled"),
                     field<&Set::checked>("checked"), field<&Set::label>("label"));
}

// "/__assistant/complete": completion values of a prompt argument for what was typed so far.
struct Complete {
  std::string prompt;
  std::string argument;
  std::string value;
};
constexpr auto describe(codec::type_t<Complete>) {
  using namespace codec;
  return record<Complete>("Complete", field<&Complete::prompt>("prompt"),
                          field<&Complete::argument>("argument"),
                          field<&Complete::value>("value", defaulted));
}

// "/__assistant/confirm": the answer to a pending confirmation.
struct Confirm {
  std::string id;
  bool accept = false;
};
constexpr auto describe(codec::type_t<Confirm>) {
  using namespace codec;
  return record<Confirm>("Confirm", field<&Confirm::id>("id"), field<&Confirm::accept>("accept"));
}

// "/__assistant/selected": the page's current selection.
struct Selected {
  std::string kind;
  std::vector<nlohmann::json> ids;
  std::optional<std::string> route;
};
constexpr auto describe(codec::type_t<Selected>) {
  using namespace codec;
  return record<Selected>("Selected", field<&Selected::kind>("kind"),
                          field<&Selected::ids>("ids", dynamic_list),
                          field<&Selected::route>("route"));
}

// "/__mic/transcribe": the chosen file to transcribe and an optional language.
struct Transcribe {
  files::FileRef file;
  std::optional<std::string> language;
};
constexpr auto describe(codec::type_t<Transcribe>) {
  using namespace codec;
  return record<Transcribe>("Transcribe", field<&Transcribe::file>("file", files::file_ref),
                            field<&Transcribe::language>("language", defaulted));
}

// The body of "/__window/set_size": width and height.
using WindowSize = std::tuple<double, double>;

// ---- decoding --------------------------------------------------------------------------------

// A record from the first MessagePack value of a body, in map or array form.
template <class T>
std::expected<T, DecodeError> decode(std::span<const std::uint8_t> body) {
  return codec::msgpack::read<T>(body);
}

// `Set`, from a map only: an array is refused as "struct Set" expects.
[[nodiscard]] std::expected<Set, DecodeError> decode_set(std::span<const std::uint8_t> body);

// The microphone start body: empty or nil means no `Start`.
[[nodiscard]] std::expected<std::optional<Start>, DecodeError> decode_start(
    std::span<const std::uint8_t> body);

// The window size pair: an array of two numbers.
[[nodiscard]] std::expected<WindowSize, DecodeError> decode_window_size(
    std::span<const std::uint8_t> body);

// ---- shared field encodings of replies ------------------------------------------------------

// `window`: nil without a scope, else {only?, deny}.
void write_window_scope(codec::msgpack::Writer& w, const std::optional<security::WindowScope>& s);
// A named optional text: the text or nil.
void write_optional_text(codec::msgpack::Writer& w, std::string_view name,
                         const std::optional<std::string>& value);
// A named boolean.
void write_bool(codec::msgpack::Writer& w, std::string_view name, bool value);

}  // namespace tavro::shell
