#pragma once

// Bytes written as hex text in the golden tables of the wire-format suites.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::test {

// "91 a1 61" → {0x91, 0xa1, 0x61}: spaces are ignored, and a 'text' span stands for its own
// bytes as they are.
inline std::vector<std::uint8_t> hex(std::string_view s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
    } else if (s[i] == '\'') {
      const auto end = s.find('\'', i + 1);
      for (std::size_t k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(s[k]));
      i = end + 1;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

}  // namespace tavro::test
