/*
 * Reduces what a window shows to a short JSON text for the model. select keeps clipped ids per
 * window and kind, shown_arguments gives a live query's encoded arguments their names, and
 * render_note puts both together with the route and shrinks the result. There is no locking here,
 * so the caller guards the selections map.
 */
#include "tavro/assistant/context.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tavro/codec/json_value.hpp"
#include "tavro/text.hpp"

namespace tavro::assistant {

// Works through arrays and objects recursively and returns a new value; numbers, booleans and null
// pass unchanged.
Json clip_json(const Json& value) {
  if (value.is_string()) {
    return text::truncate_chars(value.get_ref<const std::string&>(), kStringChars);
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(clip_json(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[key] = clip_json(item);
    return out;
  }
  return value;
}

// A blank route becomes none, so "   " and a missing route compare equal wherever selections are
// matched.
std::optional<std::string> trimmed_route(const std::optional<std::string>& route) {
  if (!route) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode(*route);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<void, std::string> select(std::map<std::string, Selection>& selections,
                                        const std::string& window, std::optional<std::string> route,
                                        std::string_view kind, std::vector<Json> ids) {
  const std::string_view bare = text::trim_unicode(kind);
  if (bare.empty()) return std::unexpected(R"(A selection needs a kind: "customers", say.)");
  // The clipped name is the key, so kinds that share their first 64 characters share one entry.
  const std::string name = text::truncate_chars(bare, kKindChars);
  route = trimmed_route(route);
  // This creates the window's entry when it is new, so the paths below erase it again if it ends
  // up without kinds.
  auto& selection = selections[window];
  if (selection.route != route) {
    selection.kinds.clear();
    selection.route = route;
  }
  // An empty list clears the kind, and the window's entry goes with its last kind.
  if (ids.empty()) {
    selection.kinds.erase(name);
    if (selection.kinds.empty()) selections.erase(window);
    return {};
  }
  // The limit applies to new kinds only: with eight held, a ninth is refused but one of the eight
  // can still be replaced.
  if (!selection.kinds.contains(name) && selection.kinds.size() >= kMaxKinds) {
    if (selection.kinds.empty()) selections.erase(window);
    return std::unexpected(
        fmt::format("A window selects {} kinds at most; clear one first.", kMaxKinds));
  }
  Selected entry;
  // Counted before the cut: 130 ids keep 100 with a total of 130, so render can report 30 more.
  entry.total = ids.size();
  const std::size_t kept = std::min(ids.size(), kMaxIds);
  entry.ids.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) entry.ids.push_back(clip_json(ids[i]));
  selection.kinds[name] = std::move(entry);
  return {};
}

Json shown_arguments(const Bytes& args, const std::vector<std::string>& params) {
  const auto decoded = codec::msgpack::decode_json(args);
  Json out = Json::object();
  if (decoded && decoded->is_array()) {
    // Pairs by position: [7, null, "x"] with the parameters id and page gives {"id": 7}. Arguments
    // that do not decode leave the object empty.
    const std::size_t n = std::min(decoded->size(), params.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!(*decoded)[i].is_null()) out[params[i]] = (*decoded)[i];
    }
  } else if (decoded && decoded->is_object()) {
    out = *decoded;
  }
  return clip_json(out);
}

namespace {

std::string render(const NoteParts& parts) {
  Json note = Json::object();
  Json more = Json::object();
  Json selected = Json::object();
  for (const auto& [kind, entry] : parts.selected) {
    selected[kind] = entry.ids;
    // Worked out from what is left at each rendering, so ids dropped to save space are counted
    // too.
    if (entry.ids.size() < entry.total) more[kind] = entry.total - entry.ids.size();
  }
  if (!more.empty()) note["more_selected"] = std::move(more);
  if (parts.route) note["route"] = *parts.route;
  if (!selected.empty()) note["selected"] = std::move(selected);
  if (!parts.showing.empty()) note["showing"] = parts.showing;
  // Invalid UTF-8 is replaced, because the default handler would throw; other non-ASCII text is
  // written unescaped.
  return note.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Drops one shown id of the kind that shows the most (at least 2; the later one among equals).
bool drop_one_id(std::map<std::string, Selected>& kinds) {
  Selected* most = nullptr;
  for (auto& [kind, entry] : kinds) {
    if (entry.ids.size() >= 2 && (!most || entry.ids.size() >= most->ids.size())) most = &entry;
  }
  // Each kind keeps at least one id, so false tells render_note that the selection cannot shrink
  // further.
  if (!most) return false;
  most->ids.pop_back();
  return true;
}

}  // namespace

std::optional<std::string> render_note(NoteParts parts) {
  if (parts.route) parts.route = text::truncate_chars(*parts.route, kRouteChars);
  if (parts.showing.size() > kMaxShowing) parts.showing.resize(kMaxShowing);
  if (!parts.route && parts.showing.empty() && parts.selected.empty()) return std::nullopt;
  std::string note = render(parts);
  // The size is in bytes. Shown queries go first, from the last one back, then ids; the route is
  // never dropped.
  while (note.size() > kNoteBytes) {
    if (!parts.showing.empty()) {
      parts.showing.pop_back();
    } else if (!drop_one_id(parts.selected)) {
      break;
    }
    note = render(parts);
  }
  return note;
}

}  // namespace tavro::assistant
