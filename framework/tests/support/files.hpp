#pragma once

// Reading and writing whole files in tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavro::test {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace tavro::test
