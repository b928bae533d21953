#pragma once

// The page's reserved paths ("/__…"), one row each: the handler group that answers it, what a
// read-only window may call there, the capability a call needs and whether the call counts
// against that capability's rate gate. The web shell's router matches these rows, its request
// guard reads their read-only rule and the policy their capabilities, so a new route is one row
// here (and its group's case in the router's dispatch).
//
// A row takes a path exactly (the path is the row's path followed by its op, most often none)
// or as a prefix (the rest of the path is the op). The first row that takes a path is the
// path's row; a row that earlier rows leave nothing to take does not compile. Paths are
// compared byte-wise and case-sensitively, nothing decoded. A row may list ops, by the path's
// last segment (the text after its last "/"), whose read-only rule or capability differ from
// its own. Rows without a group are known to the policy and the read-only rule but served by
// no handler: the router answers their paths as assets.
//
// The table sits beside the policy, below the shell, because the policy reads it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "tavro/policy.hpp"

namespace tavro::route_table {

// The handler groups of the router, one per kind of answer.
enum class Group : std::uint8_t {
  i18n,
  about,
  events,
  page_error,
  diagnostics,
  menu,
  pdf,
  window,
  store,
  cache,
  storage,
  queue,
  documents,
  deeplink,
  abilities,
  mic,
  assistant,
  assistant_complete,
  update_check,
  update_install,
  update_restart,
  system,
  cancel,
  live,
  live_stop,
  command,
};

enum class Match : std::uint8_t { exact, prefix };

// What a read-only window may call.
enum class ReadOnly : std::uint8_t {
  refused,
  admitted,
  live_command,  // only a command the registry knows as live (`Command::is_live`)
};

// An op of a row whose rule differs from the row's.
struct Op {
  std::string_view name;  // the path's last segment
  ReadOnly read_only = ReadOnly::refused;
  std::optional<security::Capability> needs;  // none: the row's
};

struct Row {
  std::string_view path;
  Match match = Match::exact;
  std::string_view op;  // an exact row's op, after `path`; a prefix row has none
  std::optional<Group> group;
  std::optional<security::Capability> needs;
  ReadOnly read_only = ReadOnly::refused;
  std::span<const Op> ops;
  bool costly = true;  // a call counts against the rate gate of its capability, if gated
};

namespace detail {

using enum Match;
using enum ReadOnly;
using G = Group;
using C = security::Capability;

inline constexpr Op menu_ops[] = {{"state", admitted}};
inline constexpr Op window_ops[] = {{"quit", refused}};
inline constexpr Op store_ops[] = {
    {"get", admitted}, {"all", admitted}, {"clear", refused, C::StoreClear}};
inline constexpr Op cache_ops[] = {
    {"get", admitted}, {"has", admitted}, {"flush", refused, C::CacheFlush}};
inline constexpr Op storage_ops[] = {
    {"get", admitted},
    {"url", admitted},
    {"size", admitted},
    {"files", admitted},
    {"exists", admitted},
    {"put", refused, C::StorageWrite},
    {"delete", refused, C::StorageDelete},
};
inline constexpr Op assistant_ops[] = {
    {"stop", admitted},    {"reset", admitted},    {"tools", admitted},
    {"prompt", admitted},  {"source", admitted},   {"confirm", admitted},
    {"prompts", admitted}, {"selected", admitted}, {"complete", admitted},
};
inline constexpr Op update_ops[] = {{"check", admitted}};
inline constexpr Op system_ops[] = {{"paths", admitted}};
inline constexpr Op auth_ops[] = {
    {"state", admitted},         {"outbox", admitted},     {"pending", admitted},
    {"editing", admitted},       {"accounts", admitted},   {"abilities", admitted},
    {"transfers", admitted},     {"connection", admitted}, {"broadcasting", admitted},
    {"notifications", admitted},
};
inline constexpr Op join_leave_ops[] = {{"join", admitted}, {"leave", admitted}};

// In the router's order: an exact row before the prefix row it narrows.
inline constexpr Row rows[] = {
    // Translations; a read-only window gets the catalogue, not one locale.
    {.path = "/__i18n", .group = G::i18n, .read_only = admitted},
    {.path = "/__i18n/", .group = G::i18n, .read_only = admitted},
    {.path = "/__i18n/", .match = prefix, .group = G::i18n},
    {.path = "/__about", .group = G::about, .read_only = admitted},
    {.path = "/__events", .group = G::events, .read_only = admitted},
    {.path = "/__page-error", .group = G::page_error, .read_only = admitted},
    {.path = "/__diagnostics/", .match = prefix, .group = G::diagnostics, .needs = C::Diagnostics},
    {.path = "/__menu/", .match = prefix, .group = G::menu, .needs = C::Menu, .ops = menu_ops},
    {.path = "/__window/pdf", .group = G::pdf, .needs = C::Window, .read_only = admitted},
    {.path = "/__window/",
     .match = prefix,
     .group = G::window,
     .needs = C::Window,
     .read_only = admitted,
     .ops = window_ops},
    {.path = "/__store/", .match = prefix, .group = G::store, .needs = C::Store, .ops = store_ops},
    {.path = "/__cache/", .match = prefix, .group = G::cache, .needs = C::Cache, .ops = cache_ops},
    {.path = "/__storage/",
     .match = prefix,
     .group = G::storage,
     .needs = C::StorageRead,
     .ops = storage_ops},
    {.path = "/__queue/", .match = prefix, .group = G::queue, .needs = C::Queue},
    {.path = "/__documents/initial", .group = G::documents},
    {.path = "/__deeplink/", .op = "initial", .group = G::deeplink, .read_only = admitted},
    {.path = "/__deeplink/", .match = prefix, .group = G::deeplink},
    {.path = "/__auth/abilities", .group = G::abilities, .needs = C::Auth, .read_only = admitted},
    {.path = "/__auth/abilities-refresh", .group = G::abilities, .needs = C::Auth},
    // Transcribing is costly; starting, stopping and cancelling are not.
    {.path = "/__mic/", .op = "transcribe", .group = G::mic, .needs = C::Microphone},
    {.path = "/__mic/", .match = prefix, .group = G::mic, .needs = C::Microphone, .costly = false},
    {.path = "/__assistant/",
     .op = "complete",
     .group = G::assistant_complete,
     .needs = C::Assistant,
     .read_only = admitted},
    {.path = "/__assistant/",
     .match = prefix,
     .group = G::assistant,
     .needs = C::Assistant,
     .ops = assistant_ops},
    {.path = "/__update/check",
     .group = G::update_check,
     .needs = C::Updater,
     .read_only = admitted},
    {.path = "/__update/install", .group = G::update_install, .needs = C::UpdaterInstall},
    // Restarting after an install is not costly.
    {.path = "/__update/restart",
     .group = G::update_restart,
     .needs = C::UpdaterInstall,
     .costly = false},
    {.path = "/__update/", .match = prefix, .needs = C::Updater, .ops = update_ops},
    {.path = "/__sys/", .match = prefix, .group = G::system, .needs = C::System, .ops = system_ops},
    {.path = "/__cancel", .group = G::cancel, .read_only = admitted},
    {.path = "/__live/",
     .match = prefix,
     .group = G::live,
     .needs = C::Commands,
     .read_only = live_command},
    {.path = "/__live-stop", .group = G::live_stop, .needs = C::Commands, .read_only = admitted},
    {.path = "/__cmd/",
     .match = prefix,
     .group = G::command,
     .needs = C::Commands,
     .read_only = live_command},
    // Services this build does not serve.
    {.path = "/__auth/", .match = prefix, .needs = C::Auth, .ops = auth_ops},
    {.path = "/__sidecar/", .match = prefix, .needs = C::Sidecar},
    {.path = "/__autostart/", .match = prefix, .needs = C::Autostart},
    {.path = "/__presence/", .match = prefix, .needs = C::Presence, .ops = join_leave_ops},
    {.path = "/__listen/", .match = prefix, .needs = C::Listen, .ops = join_leave_ops},
    {.path = "/__inspector/", .match = prefix, .read_only = admitted},
};

}  // namespace detail

inline constexpr std::span<const Row> rows = detail::rows;

// Whether the row takes the path.
[[nodiscard]] constexpr bool takes(const Row& row, std::string_view path) {
  if (row.match == Match::prefix) return path.starts_with(row.path);
  return path.size() == row.path.size() + row.op.size() && path.starts_with(row.path)
         && path.ends_with(row.op);
}

// The path's row: the first row that takes it; null for every other path.
[[nodiscard]] constexpr const Row* find(std::string_view path) {
  for (const Row& row : rows) {
    if (takes(row, path)) return &row;
  }
  return nullptr;
}

// The op of a path its row takes: an exact row's own op, the rest after a prefix row's path.
[[nodiscard]] constexpr std::string_view op_of(const Row& row, std::string_view path) {
  return row.match == Match::prefix ? path.substr(row.path.size()) : row.op;
}

// The listed op of the row that the path's last segment names, or null.
[[nodiscard]] constexpr const Op* listed_op(const Row& row, std::string_view path) {
  const std::string_view last = path.substr(path.rfind('/') + 1);
  for (const Op& op : row.ops) {
    if (op.name == last) return &op;
  }
  return nullptr;
}

// The capability a call of the path on its row needs.
[[nodiscard]] constexpr std::optional<security::Capability> needs(const Row& row,
                                                                  std::string_view path) {
  const Op* op = listed_op(row, path);
  return op != nullptr && op->needs ? op->needs : row.needs;
}

// What a read-only window may call at the path on its row.
[[nodiscard]] constexpr ReadOnly read_only(const Row& row, std::string_view path) {
  const Op* op = listed_op(row, path);
  return op != nullptr ? op->read_only : row.read_only;
}

namespace detail {

// The i-th byte of the first path the row takes (its path and then its op).
constexpr char byte_of(const Row& row, std::size_t i) {
  return i < row.path.size() ? row.path[i] : row.op[i - row.path.size()];
}

// Whether the row takes a path at all: no earlier row takes the first path it takes, which for
// an exact row is its only path and for a prefix row stands for all of them when that earlier
// row is a prefix row too (an exact row before a prefix row narrows it).
constexpr bool reached(std::size_t at) {
  const Row& row = rows[at];
  const std::size_t length = row.path.size() + row.op.size();
  for (std::size_t e = 0; e < at; ++e) {
    const Row& earlier = rows[e];
    if (row.match == prefix && earlier.match == exact) continue;
    const std::size_t want = earlier.path.size() + earlier.op.size();
    if (earlier.match == exact ? length != want : length < want) continue;
    bool same = true;
    for (std::size_t i = 0; i < want && same; ++i) same = byte_of(row, i) == byte_of(earlier, i);
    if (same) return false;
  }
  return true;
}

constexpr bool well_formed() {
  for (std::size_t at = 0; at < std::size(rows); ++at) {
    const Row& row = rows[at];
    if (!row.path.starts_with("/__") || (row.match == prefix && !row.op.empty())) return false;
    if (!reached(at)) return false;
  }
  return true;
}

static_assert(well_formed(),
              "every row's path begins with \"/__\", a prefix row has no op of its own, and no "
              "row is left nothing to take by earlier rows");

}  // namespace detail

}  // namespace tavro::route_table
