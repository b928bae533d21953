/*
 * Creates a uniquely named folder on construction and deletes it on destruction, so the object
 * must outlive every use of its paths.
 */
#pragma once

// A private temporary folder for one benchmark, removed with everything in it.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavro::bench {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-bench-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  // A copy's destructor would delete the folder still in use here.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] std::string sqlite_url(const std::string& file) const {
    return "sqlite://" + (dir_ / file).string() + "?mode=rwc";
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tavro::bench
