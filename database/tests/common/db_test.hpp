#pragma once

// Helpers shared by the database library's suites: a private temporary folder, writing files,
// and running a task to completion from the test thread.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"

namespace tavro_db::testing {

// A fresh 0700 folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-db-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

// Runs a task on the runtime and waits for its value.
template <class T>
T run(tavro::rt::Runtime& runtime, tavro::rt::Task<T> task) {
  return tavro::rt::block_on(runtime, std::move(task));
}

}  // namespace tavro_db::testing
