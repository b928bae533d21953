#pragma once

// Log files for the bot-log suites: written into a private folder, plain or gzip-compressed.

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/settings_fixture.hpp"

namespace tavro_mox::testing {

// One complete gzip member holding `text`.
inline std::string gzip(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A private folder to write logs into.
class LogFolder {
 public:
  // Writes the bytes to `name` in the folder and answers its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path path = folder_.path() / std::string(name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path.string();
  }
  [[nodiscard]] const std::filesystem::path& path() const { return folder_.path(); }

 private:
  tavro_test::TempDir folder_;
};

}  // namespace tavro_mox::testing
