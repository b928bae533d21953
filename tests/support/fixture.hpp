#pragma once

// Reading the fixture files that sit beside a suite (suites run in their own folder), and
// building the long texts of the robustness suites.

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

// `unit` written `n` times.
inline std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

}  // namespace tavro_mox::testing
