#pragma once

// What the window shows, for the model: the page's selection per window (kinds of ids the user
// selected) and the window context note built for each question from the route, the window's
// live queries and the selection, every part clipped so the note stays small.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/error.hpp"

namespace tavro::assistant {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxKinds = 8;
inline constexpr std::size_t kMaxIds = 100;
inline constexpr std::size_t kKindChars = 64;
inline constexpr std::size_t kStringChars = 200;
inline constexpr std::size_t kRouteChars = 500;
inline constexpr std::size_t kMaxShowing = 16;
inline constexpr std::size_t kNoteBytes = 2048;

struct Selected {
  std::vector<Json> ids;  // clipped, at most kMaxIds
  std::size_t total = 0;  // how many the page sent
};

struct Selection {
  std::optional<std::string> route;
  std::map<std::string, Selected> kinds;
};

// Every string in the value clipped to 200 characters; object keys stay whole.
[[nodiscard]] Json clip_json(const Json& value);
// Unicode white space trimmed at both ends; none when nothing is left.
[[nodiscard]] std::optional<std::string> trimmed_route(const std::optional<std::string>& route);

// Records the selection of one kind in `selections` (window label → selection), or the refusal.
[[nodiscard]] std::expected<void, std::string> select(std::map<std::string, Selection>& selections,
                                                      const std::string& window,
                                                      std::optional<std::string> route,
                                                      std::string_view kind, std::vector<Json> ids);

// The arguments of a shown query as an object: an array paired with the parameter names (null
// elements left out, surplus dropped), a map as it is, anything else empty; clipped.
[[nodiscard]] Json shown_arguments(const Bytes& args, const std::vector<std::string>& params);

// The note's parts, before rendering.
struct NoteParts {
  std::optional<std::string> route;
  std::vector<Json> showing;  // {"arguments", "command"}
  std::map<std::string, Selected> selected;
};

// The compact JSON note, shrunk towards kNoteBytes; none when there is nothing to tell.
[[nodiscard]] std::optional<std::string> render_note(NoteParts parts);

}  // namespace tavro::assistant
