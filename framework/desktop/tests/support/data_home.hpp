#pragma once

// A private, empty XDG_DATA_HOME for one test case: a fresh temporary folder set as the variable
// while the value lives; the variable's earlier value comes back at the end and the folder goes.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace desktop_test {

class PrivateDataHome {
 public:
  PrivateDataHome() {
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~PrivateDataHome() {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  PrivateDataHome(const PrivateDataHome&) = delete;
  PrivateDataHome& operator=(const PrivateDataHome&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  tavro_test::TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace desktop_test
