#pragma once

// The content types of the embedded web interface's files, by name. The rule is usable at
// compile time, so the generated asset table (cmake/embed_files.cmake) stores each file's type
// without a second copy of this table.

#include <cstddef>
#include <string_view>
#include <utility>

namespace tavro::shell::assets {

inline constexpr std::string_view octet_stream = "application/octet-stream";

// The content type of a file name: by its extension, the text after the last "." (the whole
// name when it has none), compared case-sensitively; "application/octet-stream" for any other
// extension (also "htm" and capitalised ones).
constexpr std::string_view mime_for(std::string_view name) {
  constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
  };
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (const auto& [e, type] : types) {
    if (e == ext) return type;
  }
  return octet_stream;
}

}  // namespace tavro::shell::assets
