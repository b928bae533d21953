#pragma once

// Files and folders that a write puts together under a staging name in a user's folder and
// renames into place once complete, and the removal of those a killed process left behind.
//
// The staging name of `name` is ".{name}.{tag}-{process id}-{12 hex digits}.tmp", beside the
// place it will take: hidden, never the same twice, and saying which process made it. Two ways
// remove what a process that died left:
//   - a write into a folder first sweeps that folder (`sweep_folder`): the entries with staging
//     names of processes that no longer run go, files and folders with all they hold;
//   - while an entry is in flight, a note in the application's own notes folder names it
//     (`Staging::note`), and the next start removes what the notes of dead processes name
//     (`Staging::sweep`), wherever in the user's folders that is.
// Removal never follows a symbolic link: a link is removed as a link, and only an entry whose
// last name is a staging name of the tag is ever touched.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::files {

// The longest name a folder entry can have on the usual file systems.
inline constexpr std::size_t kMaxNameBytes = 255;

// Whether the process `pid` still runs (one of another user counts as running).
[[nodiscard]] bool process_runs(pid_t pid);

// Removes the entry `name` of the folder open as `parent`: a folder with all it holds, anything
// else as itself (a link as the link, never what it points to). Whether it is gone.
bool remove_entry_at(int parent, const std::string& name);

class Staging {
 public:
  // Staging names with the tag "tavro" and no notes: only the sweep of a folder finds leftovers.
  Staging() = default;
  // Staging names with `tag`; notes in the folder `notes` (made when the first note is), none
  // when it is empty.
  explicit Staging(std::string tag, std::filesystem::path notes = {});

  // The staging name of `name` for this process, within `max_bytes`: the name is cut (at a
  // character boundary) when the whole would be longer.
  [[nodiscard]] std::string name_for(std::string_view name,
                                     std::size_t max_bytes = kMaxNameBytes) const;
  // The process a staging name of this tag names; none for any other name.
  [[nodiscard]] std::optional<pid_t> owner(std::string_view name) const;

  // Removes from the folder open as `folder` the entries with staging names of processes that
  // no longer run; how many. A failure to remove one leaves it for the next sweep.
  std::size_t sweep_folder(int folder) const;

  // A note that names a staged entry for as long as it lives.
  class Note {
   public:
    Note() = default;
    Note(Note&& other) noexcept;
    Note& operator=(Note&& other) noexcept;
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;
    ~Note();

   private:
    friend class Staging;
    explicit Note(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
  };

  // Notes that `staged` (an absolute path) is in flight. Without a notes folder, or when the note
  // cannot be written, the note is empty: the write goes on, and only the folder's sweep will
  // find a leftover.
  [[nodiscard]] Note note(const std::filesystem::path& staged) const;

  // The start's sweep: removes what the notes of processes that no longer run name, and those
  // notes; how many entries were removed.
  std::size_t sweep() const;

 private:
  std::string tag_ = "tavro";
  std::filesystem::path notes_;
};

}  // namespace tavro::files
