#pragma once

// The application's web interface as the web shell serves it: the four files the build makes of
// ui/ (index.html, icon.svg, the script bundle and the style sheet under assets/), stored in the
// executable, and the asset resolver over them that main hands to the framework
// (`App::assets`). The framework's built-in page stays the fallback for an "index.html" the
// resolver does not have.
//
// Everything here reads constant data: no lock, any thread.

#include <optional>
#include <span>
#include <string_view>

#include "tavro/shell/embedded.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro_mox::app {

// The embedded files, sorted by name in byte order (generated at build time).
std::span<const tavro::shell::assets::EmbeddedFile> interface_files();

// The file under `name` ("\" read as "/"): content type, contents (not copied) and entity tag.
[[nodiscard]] std::optional<tavro::shell::Asset> resolve_asset(std::string_view name);

// resolve_asset as the resolver the framework takes.
[[nodiscard]] tavro::shell::AssetResolver interface_resolver();

}  // namespace tavro_mox::app
