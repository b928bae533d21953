#pragma once

// Reading the fixture files that sit beside a suite (suites run in their own folder) or in
// another suite's folder, and building large inputs.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro_mox::testing {

// The whole file, byte for byte; a missing fixture is a loud failure, not an empty page.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the fixture " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file of the repository named by its path from the root, for the fixtures a suite shares
// with another suite's folder (TAVRO_SOURCE_DIR is defined for whatever links this library).
inline std::filesystem::path source_path(std::string_view from_root) {
  return std::filesystem::path(TAVRO_SOURCE_DIR) / from_root;
}

// The text `n` times over.
inline std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The text with every occurrence of `from` replaced by `to`.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace tavro_mox::testing
