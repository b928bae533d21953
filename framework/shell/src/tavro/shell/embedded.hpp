#pragma once

// The web interface's files stored in the executable, and the asset resolver over them.
//
// The build compiles a folder of files into a table (cmake/embed_files.cmake, function
// tavro_embed_assets): one entry per file, sorted by name in byte order, each with its content
// type, its entity tag (the lower-case hexadecimal form of the first 16 bytes of the SHA-256 of
// its contents) and its contents. The framework's own table, `embedded_files`, is made from the
// folder the CMake variable TAVRO_WEB_DIR names. Everything here reads constant data: it takes
// no lock and is safe from any thread.

#include <span>
#include <string_view>

#include "tavro/shell/mime.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::assets {

struct EmbeddedFile {
  std::string_view name;  // relative to the interface's root, "/" as separator
  std::string_view mime;  // mime_for(name)
  std::string_view etag;  // 32 lower-case hexadecimal digits, unquoted
  std::string_view contents;
};

// The table built from TAVRO_WEB_DIR (generated at build time).
std::span<const EmbeddedFile> embedded_files();

// The file of `table` (sorted by name) under `name`, every "\" of it read as "/": its content
// type, contents (not copied) and entity tag; nothing when the table has no such file.
[[nodiscard]] std::optional<Asset> resolve_in(std::span<const EmbeddedFile> table,
                                              std::string_view name);

// A resolver over `table`, which must outlive it (generated tables live as long as the process).
[[nodiscard]] AssetResolver resolver_for(std::span<const EmbeddedFile> table);

// The application's resolver: resolver_for(embedded_files()).
[[nodiscard]] AssetResolver embedded_resolver();

}  // namespace tavro::shell::assets
