#pragma once

// A small file area for the page: text files under one root folder, addressed by relative
// paths (the routes under "/__storage/").
//
// Paths are resolved against the root by a lexical rule that refuses anything that could leave
// it: an absolute path or any ".." component (even one that would stay inside). The changing
// operations (`put`, `remove`) check once more at the moment they touch the disk that the
// folder they write in, with every symbolic link resolved, still lies inside the root; a write
// goes through a fresh temporary file and a rename, so a link at the target is replaced, never
// followed. Reads follow links as the file system does.
//
// A storage may live in a temporary root that is removed with everything in it when its last
// holder goes. Storage is immutable and shared; nothing is logged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tavro/provider.hpp"

namespace tavro::storage {

inline constexpr std::string_view kEscapes = "path escapes the storage root";

// An operating-system file error, or the escape (kind permission denied).
class Error {
 public:
  explicit Error(std::error_code code, std::string message = {})
      : code_(code), message_(message.empty() ? code.message() : std::move(message)) {}
  static Error escapes() {
    return Error(std::make_error_code(std::errc::permission_denied), std::string(kEscapes));
  }
  [[nodiscard]] std::error_code code() const { return code_; }
  [[nodiscard]] const std::string& display() const { return message_; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::error_code code_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

// The root followed by the relative path's names: "/" separates, repeated separators, a
// trailing "/" and "." components add nothing; a leading "/" or any ".." is the escape. Nothing
// is looked up on disk. An empty path (or ".") is the root itself.
[[nodiscard]] Result<std::filesystem::path> resolve(const std::filesystem::path& root,
                                                    std::string_view relative);

// A folder removed with everything in it when the last holder lets go (a link at its path is
// removed itself, not followed); failures of the removal are ignored.
class TempRoot {
 public:
  // A fresh private folder in the system's temporary folder.
  static Result<std::shared_ptr<TempRoot>> make();
  explicit TempRoot(std::filesystem::path path) : path_(std::move(path)) {}
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  ~TempRoot();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Storage {
 public:
  explicit Storage(std::filesystem::path root, std::shared_ptr<TempRoot> temp = nullptr);
  // A storage in a fresh temporary root.
  static Result<Storage> temporary();

  // Writes the text (creating missing folders below the root), replacing the file.
  [[nodiscard]] Result<void> put(std::string_view relative, std::string_view contents) const;
  // The whole file; content that is not UTF-8 is an error of kind invalid data.
  [[nodiscard]] Result<std::string> get_str(std::string_view relative) const;
  // "file://" followed by the resolved path as it is (no percent-encoding).
  [[nodiscard]] Result<std::string> url(std::string_view relative) const;
  [[nodiscard]] Result<std::uint64_t> size(std::string_view relative) const;
  // The regular files directly in a folder, by name in ascending byte order; a missing path or
  // one that is not a folder gives an empty list.
  [[nodiscard]] Result<std::vector<std::string>> files(std::string_view relative) const;
  // The path resolves and its metadata can be read.
  [[nodiscard]] bool exists(std::string_view relative) const;
  // Unlinks the file (a link is removed itself; a folder is an error); a missing file counts as
  // removed.
  [[nodiscard]] Result<void> remove(std::string_view relative) const;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  // The resolved path's folder when it lies inside the root with links resolved.
  [[nodiscard]] Result<void> inside(const std::filesystem::path& folder) const;

  std::filesystem::path root_;
  std::shared_ptr<TempRoot> temp_;
};

// Binds a Storage in `root`, or in a temporary root when none is given.
class StorageProvider final : public ServiceProvider {
 public:
  explicit StorageProvider(std::optional<std::filesystem::path> root = std::nullopt)
      : root_(std::move(root)) {}
  void register_services(Container& container) override;

 private:
  std::optional<std::filesystem::path> root_;
};

}  // namespace tavro::storage
