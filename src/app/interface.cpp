/*
 * Looks names up in the embedded interface files, either directly for one asset or through a
 * resolver the framework can hold.
 */
#include "app/interface.hpp"

namespace tavro_mox::app {

std::optional<tavro::shell::Asset> resolve_asset(std::string_view name) {
  return tavro::shell::assets::resolve_in(interface_files(), name);
}

tavro::shell::AssetResolver interface_resolver() {
  return tavro::shell::assets::resolver_for(interface_files());
}

}  // namespace tavro_mox::app
