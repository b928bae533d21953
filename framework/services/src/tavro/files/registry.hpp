#pragma once

// The registry of this run's chosen files: every file or folder the user picked in a dialog,
// dropped on a window, recorded, or had the system open, each under a fresh random id. The page
// only ever holds the ids; reads and writes through the page's routes go to the path the
// registry holds, never to one the page sends.
//
// A grant of kind "save" is the page's one permission to write: `write_saved` takes it out of
// the registry before it writes, so a file chosen in a save dialog is written at most once, and
// two writes racing for the same id cannot both proceed.
//
// The registry keeps the newest kMaxGrants grants: a grant beyond that drops the oldest, whose id
// then names nothing. One mutex guards it; it is held only to look up, insert or take out, never
// across file work or an await.

#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavro/container.hpp"
#include "tavro/files/chosen.hpp"

namespace tavro::files {

inline constexpr std::size_t kMaxGrants = 4'096;

inline constexpr std::string_view kNotGranted = "not a file the user chose in this run";
inline constexpr std::string_view kNotSaved =
    "only a file chosen in a save dialog can be written from the page";

class Registry final : public Grants {
 public:
  // Registers the path under a new id; the descriptor names the file by its last component.
  ChosenFile grant(const std::filesystem::path& path, ChosenKind kind);
  [[nodiscard]] std::optional<ChosenFile> granted(std::string_view id) const override;
  // Takes a save grant out of the registry (it cannot be used again); kNotGranted for an
  // unknown id, kNotSaved for a grant of another kind, which stays.
  std::expected<ChosenFile, std::string> take_saved(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ChosenFile> files_;
  std::deque<std::string> order_;  // the ids of files_, oldest first
};

// The registry of this process.
[[nodiscard]] Registry& run_grants();

// The registry the services of a container use: the bound `Registry`, else the process's. Every
// route that grants or resolves chosen files looks it up this way, so they all see one registry.
[[nodiscard]] std::shared_ptr<Registry> registry_in(const Ctx& ctx);

// Writes the bytes to the file granted as "save" under `id`, using up the grant; the written
// file's path, or kNotGranted, kNotSaved, or the write's own error text. The write goes through
// a fresh temporary file beside the target and a rename (a link at the target is replaced, not
// followed). Blocking: call it from the blocking pool.
std::expected<std::string, std::string> write_saved(Registry& registry, std::string_view id,
                                                    std::span<const std::uint8_t> bytes);

}  // namespace tavro::files
