#pragma once

// File operations below the project folder through descriptors: the folder is opened once and
// every further name is opened relative to the one before it, never following a symbolic link
// (O_NOFOLLOW), so a link that appears after the sandbox accepted a path, anywhere along it, is
// refused instead of followed, and no operation looks the whole path up a second time. The
// paths handed in are the sandbox's canonical ones (fixes/sandbox): `target` lies under `root`.
//
// Reads never wait on a FIFO or touch a device: the name is first opened as a bare reference
// (O_PATH), and only a regular file is then opened for reading, checked to be the same file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/files/staging.hpp"

namespace tavro_mox::fixes {

// What a bounded read gives: at most the bytes asked for, and whether the file holds more.
struct FileBytes {
  std::string bytes;
  bool more = false;
};

// Reads at most `limit` bytes of the regular file `target`. The error is the system's sentence
// ("Is a directory", "No such file or directory", …), "not a regular file" for a FIFO, socket
// or device, or "path goes through a symlink".
[[nodiscard]] std::expected<FileBytes, std::string> read_beneath(std::string_view root,
                                                                 std::string_view target,
                                                                 std::size_t limit);

// What stands at `target` before a write replaces it: nothing (`exists` false), or an entry of
// `size` bytes, whose first `limit` bytes are in `head` when it is a regular file that can be
// read (`readable`).
struct Existing {
  bool exists = false;
  bool readable = false;
  std::uint64_t size = 0;
  FileBytes head;
};
[[nodiscard]] Existing existing_beneath(std::string_view root, std::string_view target,
                                        std::size_t limit);

// One entry of a listed folder: its name, and whether it is a folder (links followed).
struct DirEntry {
  std::string name;
  bool folder = false;
};

// The entries of the folder `target` in the order the file system gives them, until `limit` of
// them are ones that `counts` says count (the others are kept besides); a failure while reading
// ends the list. The error is the system's sentence or "path goes through a symlink".
[[nodiscard]] std::expected<std::vector<DirEntry>, std::string> list_beneath(
    std::string_view root, std::string_view target, std::size_t limit,
    const std::function<bool(std::string_view)>& counts);

// Writes `content` to `target` atomically: the parent folders are created (mode 0777 before the
// process's mask), the bytes go to a new temporary file in the target's folder (its staging
// name, created exclusively, never through a link, with the permission bits of the file it
// replaces from the start), are flushed to the disk and renamed over it. The file it replaces
// keeps its permission bits, not the set-user-id, set-group-id and sticky ones. The folder is
// swept first of the temporary files of processes that died, and a note names the temporary
// file while it exists (tavro/files/staging). After a failure no temporary file remains and the
// target is as it was. The error is the sentence the caller passes on: "cannot create parent
// dir: …", "cannot write file: …", "path goes through a symlink" or the root's error.
[[nodiscard]] std::expected<void, std::string> write_beneath(
    std::string_view root, std::string_view target, std::string_view content,
    const tavro::files::Staging& staging = {});

// Whether every name of `target` below `root` fits the file system it goes to (the folder's
// longest name, looked up on the deepest part that exists): "cannot write file: File name too
// long" when one does not, so that a write is refused before the user is asked.
[[nodiscard]] std::expected<void, std::string> names_fit(std::string_view root,
                                                         std::string_view target);

}  // namespace tavro_mox::fixes
