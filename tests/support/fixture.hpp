#pragma once

// Reading the fixture files that sit beside a suite (suites run in their own folder).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tavro_mox::testing {

// The whole file, byte for byte; a missing fixture is a loud failure, not an empty page.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the fixture " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tavro_mox::testing
