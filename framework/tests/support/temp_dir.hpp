#pragma once

// A private temporary folder for one test or one benchmark: made by mkdtemp (mode 0700, under a
// name nobody can guess or take first) and removed with everything in it when it goes.

#include <filesystem>
#include <string_view>

namespace tavro_test {

class TempDir {
 public:
  // Throws when the system cannot make the folder.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
    return path_ / name;
  }

  // Writes `text` into the file `name` (a path below the folder), making its folders first.
  void write(std::string_view name, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tavro_test
